// What pvrhost prints never carries a secret: known secret values, token-like parameters (plain,
// quoted and JSON-escaped), and long texts, in the text output and in the one-pass JSON writer.
#include <JsonStream.h>
#include <JsonText.h>
#include <Output.h>
#include <Redactor.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using zelto::pvrhost::Redact;
using zelto::pvrhost::Redactor;
using zelto::pvrhost::WriteJsonText;

const std::vector<std::string> kSecrets = {"s3cr3t-token-value", "hunter22", "abc"};

struct RedactionCase
{
  const char* name;
  std::string text;
  std::string expected;
};

// Printed by its name, so that a case's description is the same in every build.
void PrintTo(const RedactionCase& c, std::ostream* out)
{
  *out << c.name;
}

class PvrhostRedactionTest : public testing::TestWithParam<RedactionCase>
{
};

TEST_P(PvrhostRedactionTest, TextIsRedacted)
{
  EXPECT_EQ(Redact(GetParam().text, kSecrets), GetParam().expected);
}

// The same text as a JSON string: after parsing it back it reads as the redacted text.
TEST_P(PvrhostRedactionTest, JsonStringsAreRedactedAsTheyAreWritten)
{
  const Redactor redactor(kSecrets);
  Json::Value document(Json::objectValue);
  document["value"] = GetParam().text;
  document["list"].append(GetParam().text);
  const std::string written = WriteJsonText(document, &redactor);
  Json::Value back;
  std::string errors;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  ASSERT_TRUE(reader->parse(written.data(), written.data() + written.size(), &back, &errors))
      << errors << "\n"
      << written;
  EXPECT_EQ(back["value"].asString(), GetParam().expected);
  EXPECT_EQ(back["list"][0].asString(), GetParam().expected);
}

std::string LongUrl()
{
  std::string url = "http://127.0.0.1:8096/Videos/1/stream.ts?";
  for (int i = 0; i < 2000; ++i)
    url += "p" + std::to_string(i) + "=v&";
  return url + "api_key=0123456789abcdef&end=1";
}

std::string LongUrlRedacted()
{
  std::string url = "http://127.0.0.1:8096/Videos/1/stream.ts?";
  for (int i = 0; i < 2000; ++i)
    url += "p" + std::to_string(i) + "=v&";
  return url + "api_key=REDACTED&end=1";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PvrhostRedactionTest,
    testing::Values(
        RedactionCase{"plain_text", "no secrets here = 1", "no secrets here = 1"},
        RedactionCase{"known_secret", "token is s3cr3t-token-value.", "token is REDACTED."},
        RedactionCase{"known_secret_twice", "hunter22/hunter22", "REDACTED/REDACTED"},
        RedactionCase{"short_secret_kept", "abc abc", "abc abc"},
        RedactionCase{"api_key", "http://h/a?api_key=k1&x=1", "http://h/a?api_key=REDACTED&x=1"},
        RedactionCase{"ApiKey", "http://h/a?x=1&ApiKey=k2", "http://h/a?x=1&ApiKey=REDACTED"},
        RedactionCase{"access_token_upper", "ACCESS_TOKEN=k3 next", "ACCESS_TOKEN=REDACTED next"},
        RedactionCase{"emby_header_option", "url|X-Emby-Token=k4|User-Agent=x",
                      "url|X-Emby-Token=REDACTED|User-Agent=x"},
        RedactionCase{"mediabrowser_header", "X-MediaBrowser-Token=k5",
                      "X-MediaBrowser-Token=REDACTED"},
        RedactionCase{"secret_and_password", "secret=k6&password=k7",
                      "secret=REDACTED&password=REDACTED"},
        RedactionCase{"value_with_equals", "token=a=b&c=d", "token=REDACTED&c=d"},
        RedactionCase{"empty_value", "token=&x=1", "token=&x=1"},
        RedactionCase{"other_parameter", "tokens_left=5&keyboard=1", "tokens_left=5&keyboard=1"},
        RedactionCase{"quoted_token", "MediaBrowser Client=\"Zelto\", Token=\"k8\"",
                      "MediaBrowser Client=\"Zelto\", Token=\"REDACTED\""},
        RedactionCase{"escaped_quoted_token", "Token=\\\"k9\\\"", "Token=\\\"REDACTED\\\""},
        RedactionCase{"single_quoted_value", "api_key='k10'", "api_key='k10'"},
        RedactionCase{"secret_inside_parameter", "api_key=hunter22&x", "api_key=REDACTED&x"},
        RedactionCase{"long_url", LongUrl(), LongUrlRedacted()},
        // Every URL goes through the add-on's redaction, wherever it stands in the text.
        RedactionCase{"userinfo_any_case_and_scheme",
                      "a HTTP://bob:pw1@h/1.ts b rtmp://bob:pw2@h/app\nhttps://bob:pw3@h/",
                      "a HTTP://USERNAME:PASSWORD@h/1.ts b rtmp://USERNAME:PASSWORD@h/app\n"
                      "https://USERNAME:PASSWORD@h/"},
        RedactionCase{"xtream_paths", "http://h/live/bob/pw/1.ts http://h:8080/bob/pw/99.ts",
                      "http://h/live/USERNAME/PASSWORD/1.ts http://h:8080/USERNAME/PASSWORD/99.ts"},
        RedactionCase{"header_values_to_the_line_end",
                      "url = http://h/1.m3u8|user-agent=Mozilla/5.0 (X11)&Authorization=Bearer "
                      "abc def\nnext http://h/2|Cookie=c1",
                      "url = http://h/1.m3u8|user-agent=Mozilla/5.0 (X11)&Authorization=REDACTED"
                      "\nnext http://h/2|Cookie=REDACTED"},
        RedactionCase{"url_in_quotes_ends_there", "\"http://bob:pw@h/\" and 'ftp://a:b@c'",
                      "\"http://USERNAME:PASSWORD@h/\" and 'ftp://USERNAME:PASSWORD@c'"},
        RedactionCase{"scheme_inside_a_word_is_one_scheme", "xhttp://a:b@h",
                      "xhttp://USERNAME:PASSWORD@h"},
        RedactionCase{"no_url_without_slashes", "mailto:bob:pw@h", "mailto:bob:pw@h"}),
    [](const testing::TestParamInfo<RedactionCase>& info) { return std::string(info.param.name); });

TEST(PvrhostJsonTextTest, WritesTheSameDocumentAsJsoncpp)
{
  Json::Value document(Json::objectValue);
  document["name"] = "Caf\xC3\xA9 \"quoted\" \\ tab\t";
  document["count"] = 3;
  document["big"] = static_cast<Json::UInt64>(4000000000u);
  document["negative"] = -7;
  document["ratio"] = 0.5;
  document["flag"] = true;
  document["nothing"] = Json::Value();
  document["empty"] = Json::Value(Json::arrayValue);
  document["emptyObject"] = Json::Value(Json::objectValue);
  document["ids"].append(1);
  document["ids"].append(2);
  Json::Value row(Json::objectValue);
  row["uniqueId"] = 42;
  document["rows"].append(row);

  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  builder["emitUTF8"] = true;
  EXPECT_EQ(WriteJsonText(document, nullptr), Json::writeString(builder, document));
}

// The streamed document is the one the document writer gives, piece by piece.
TEST(PvrhostJsonTextTest, StreamWritesTheSameTextAsTheDocumentWriter)
{
  const Redactor redactor(kSecrets);
  Json::Value document(Json::objectValue);
  Json::Value entry(Json::objectValue);
  entry["groups"].append("g");
  entry["props"] = Json::Value(Json::objectValue);
  entry["url"] = "http://bob:pw@h/live/bob/pw/1.ts|Authorization=x";
  entry["ratio"] = -1.5;
  entry["count"] = 3;
  entry["flag"] = false;
  document["entries"].append(entry);
  document["entries"].append(Json::Value(Json::objectValue));
  document["empty"] = Json::Value(Json::arrayValue);
  document["nested"]["inner"].append(Json::Value(Json::arrayValue));
  document["name"] = "hunter22";

  std::string streamed;
  std::string chunks;
  {
    zelto::pvrhost::JsonStream json([&streamed](std::string_view text) { streamed += text; },
                                    &redactor);
    json.BeginObject();
    json.Key("empty");
    json.BeginArray();
    json.EndArray();
    json.Key("entries");
    json.BeginArray();
    json.BeginObject();
    json.Key("count");
    json.Int(3);
    json.Key("flag");
    json.Bool(false);
    json.Key("groups");
    json.BeginArray();
    json.String("g");
    json.EndArray();
    json.Key("props");
    json.BeginObject();
    json.EndObject();
    json.Key("ratio");
    json.Double(-1.5);
    json.Key("url");
    json.String(entry["url"].asString());
    json.EndObject();
    json.Value(Json::Value(Json::objectValue));
    json.EndArray();
    json.Key("name");
    json.String("hunter22");
    json.Key("nested");
    json.Value(document["nested"]);
    json.EndObject();
    json.Finish();
  }
  EXPECT_EQ(streamed, WriteJsonText(document, &redactor));
  EXPECT_EQ(streamed.find("pw"), std::string::npos) << streamed;
}

// Redacted text is escaped as any other: quotes, backslashes and control characters around
// and after a redacted value.
TEST(PvrhostJsonTextTest, RedactedStringsAreEscaped)
{
  const Redactor redactor(kSecrets);
  struct
  {
    std::string text;
    std::string expected;
  } cases[] = {
      {"say \"hi\" http://h/a?token=t\tb\\", R"("say \"hi\" http://h/a?token=REDACTED\tb\\")"},
      {"http://h/a?x=1&pwd=p\n", R"("http://h/a?x=1&pwd=REDACTED\n")"},
      {"http://h/live/u/p/1.ts", R"("http://h/live/USERNAME/PASSWORD/1.ts")"},
  };
  for (const auto& c : cases)
  {
    std::string streamed;
    {
      zelto::pvrhost::JsonStream json([&streamed](std::string_view text) { streamed += text; },
                                      &redactor);
      json.String(c.text);
      json.Finish();
    }
    EXPECT_EQ(streamed, c.expected) << c.text;
  }
}

TEST(PvrhostJsonTextTest, BrokenUtf8BecomesReplacementCharacters)
{
  Json::Value document(Json::objectValue);
  document["name"] = std::string("a\xFFz\xC3", 4);
  const std::string written = WriteJsonText(document, nullptr);
  EXPECT_NE(written.find("\"a\xEF\xBF\xBDz\xEF\xBF\xBD\""), std::string::npos) << written;
}

} // namespace
