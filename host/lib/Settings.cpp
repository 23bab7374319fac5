/*
 * Holds an add-on's setting definitions, parsed from a settings XML with version 1, together with
 * the user's stored values, which are read from and written back to a values file with version 2.
 * ParseDefinitions has to run before OpenValues: OpenValues checks each stored value against the
 * definitions, keeps valid ones normalized, and keeps unknown ids as hidden strings in file order.
 * Getters return the stored value or else the definition's default. Setters check the type, store
 * the text and rewrite the whole values file, undoing the in-memory change if the write fails.
 * m_mutex guards the values, the file path, the undefined-id order, and the swap of new
 * definitions.
 */
#include "Settings.h"

#include "TextFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <tinyxml2.h>

namespace zelto::host
{

// Returns "string" for any value outside the five listed types.
const char* SettingTypeName(SettingType type)
{
  switch (type)
  {
  case SettingType::String:
    return "string";
  case SettingType::Boolean:
    return "boolean";
  case SettingType::Integer:
    return "integer";
  case SettingType::Number:
    return "number";
  case SettingType::Action:
    return "action";
  }
  return "string";
}

namespace
{

// Returns "" for a null element or an element with no text, so callers can chain FirstChildElement
// without null checks.
std::string Text(const tinyxml2::XMLElement* element)
{
  const char* text = element ? element->GetText() : nullptr;
  return text ? text : "";
}

std::string Attribute(const tinyxml2::XMLElement* element, const char* name)
{
  const char* value = element ? element->Attribute(name) : nullptr;
  return value ? value : "";
}

// Any other type name, for example "path", is handled as String. The original name is kept
// separately in typeName.
SettingType TypeFromName(const std::string& name)
{
  if (name == "boolean")
    return SettingType::Boolean;
  if (name == "integer")
    return SettingType::Integer;
  if (name == "number")
    return SettingType::Number;
  if (name == "action")
    return SettingType::Action;
  return SettingType::String;
}

// Returns nullopt when the child is missing or its text does not start with a number. Trailing
// text is ignored, so "5abc" reads as 5.
std::optional<double> NumberChild(const tinyxml2::XMLElement* parent, const char* name)
{
  const auto* child = parent ? parent->FirstChildElement(name) : nullptr;
  if (!child || !child->GetText())
    return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(child->GetText(), &end);
  if (end == child->GetText())
    return std::nullopt;
  return value;
}

// Accepts only the exact forms "true", "1", "false" and "0". Normalize lower-cases user input
// first, so "TRUE" is accepted there.
bool ParseBool(const std::string& text, bool& value)
{
  if (text == "true" || text == "1")
  {
    value = true;
    return true;
  }
  if (text == "false" || text == "0")
  {
    value = false;
    return true;
  }
  return false;
}

// Rejects empty text, trailing characters, values outside int, and leading whitespace, which
// strtol would otherwise skip. " 5", "5 " and "3000000000" all fail; "+7" parses as 7.
bool ParseInt(const std::string& text, int& value)
{
  if (text.empty())
    return false;
  errno = 0;
  char* end = nullptr;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX ||
      std::isspace(static_cast<unsigned char>(text[0])))
    return false;
  value = static_cast<int>(parsed);
  return true;
}

// Like ParseInt, but it also rejects non-finite results: "inf" and "nan" parse with strtod but
// fail here.
bool ParseNumber(const std::string& text, double& value)
{
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
    return false;
  errno = 0;
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(parsed))
    return false;
  value = parsed;
  return true;
}

std::string Lower(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Describes the expected form for the "expects ..." message built in Normalize.
std::string ExpectedText(SettingType type)
{
  switch (type)
  {
  case SettingType::Boolean:
    return "a boolean (true or false)";
  case SettingType::Integer:
    return "an integer";
  case SettingType::Number:
    return "a number";
  case SettingType::Action:
    return "nothing (it is an action without a value)";
  case SettingType::String:
    break;
  }
  return "a string";
}

} // namespace

bool Settings::LoadDefinitions(const std::string& path, std::string& error)
{
  std::string xml;
  // Read failures keep the reader's own error text. Only parse errors get the path prefixed.
  if (!ReadTextFile(path, xml, error))
    return false;
  if (!ParseDefinitions(xml, error))
  {
    error = path + ": " + error;
    return false;
  }
  return true;
}

bool Settings::ParseDefinitions(const std::string& xml, std::string& error)
{
  tinyxml2::XMLDocument document;
  if (document.Parse(xml.c_str(), xml.size()) != tinyxml2::XML_SUCCESS)
  {
    error = std::string("not valid XML (") + document.ErrorStr() + ")";
    return false;
  }
  const auto* root = document.RootElement();
  if (!root || std::strcmp(root->Name(), "settings") != 0)
  {
    error = "the root element is not <settings>";
    return false;
  }
  // The version attribute must be exactly "1". A missing attribute reads as "" and fails too.
  if (Attribute(root, "version") != "1")
  {
    error = "only the settings format version=\"1\" is supported";
    return false;
  }

  std::vector<SettingDefinition> definitions;
  std::map<std::string, size_t> index;
  // Walks section, category, group and setting in that order. A <setting> placed anywhere else is
  // not picked up.
  for (const auto* section = root->FirstChildElement("section"); section;
       section = section->NextSiblingElement("section"))
  {
    for (const auto* category = section->FirstChildElement("category"); category;
         category = category->NextSiblingElement("category"))
    {
      for (const auto* group = category->FirstChildElement("group"); group;
           group = group->NextSiblingElement("group"))
      {
        for (const auto* setting = group->FirstChildElement("setting"); setting;
             setting = setting->NextSiblingElement("setting"))
        {
          SettingDefinition definition;
          definition.id = Attribute(setting, "id");
          if (definition.id.empty())
          {
            error = "a <setting> has no id";
            return false;
          }
          // Ids must be unique across the whole file, not just within a group.
          if (index.count(definition.id))
          {
            error = "setting '" + definition.id + "' is defined twice";
            return false;
          }
          definition.typeName = Attribute(setting, "type");
          if (definition.typeName.empty())
          {
            error = "setting '" + definition.id + "' has no type";
            return false;
          }
          definition.type = TypeFromName(definition.typeName);
          definition.label = Attribute(setting, "label");
          definition.help = Attribute(setting, "help");
          definition.parent = Attribute(setting, "parent");
          // Category and group ids are taken from the enclosing elements, not from the setting
          // itself.
          definition.category = Attribute(category, "id");
          definition.group = Attribute(group, "id");
          if (const auto* level = setting->FirstChildElement("level"))
            definition.level = std::atoi(Text(level).c_str());
          definition.defaultValue = Text(setting->FirstChildElement("default"));
          if (const auto* constraints = setting->FirstChildElement("constraints"))
          {
            // Only the literal text "true" enables allowempty. "1" or "True" leave it false.
            definition.allowEmpty = Text(constraints->FirstChildElement("allowempty")) == "true";
            definition.minimum = NumberChild(constraints, "minimum");
            definition.maximum = NumberChild(constraints, "maximum");
            definition.step = NumberChild(constraints, "step");
            if (const auto* options = constraints->FirstChildElement("options"))
            {
              for (const auto* option = options->FirstChildElement("option"); option;
                   option = option->NextSiblingElement("option"))
                definition.options.push_back({Attribute(option, "label"), Text(option)});
            }
          }
          const auto* control = setting->FirstChildElement("control");
          if (control)
          {
            definition.controlType = Attribute(control, "type");
            definition.controlFormat = Attribute(control, "format");
            definition.hiddenInput = Text(control->FirstChildElement("hidden")) == "true";
          }
          // Looks for <data> on the setting first, then inside <control>.
          definition.actionData = Text(setting->FirstChildElement("data"));
          if (definition.actionData.empty() && control)
            definition.actionData = Text(control->FirstChildElement("data"));
          // An action button that has no data gets "trigger".
          if (definition.IsActionButton() && definition.actionData.empty())
            definition.actionData = "trigger";

          // A default that does not fit the type is a broken definition, not a user error.
          std::string normalized;
          if (definition.type == SettingType::Boolean)
          {
            bool value = false;
            if (!ParseBool(definition.defaultValue, value))
            {
              error = "setting '" + definition.id + "' has a default that is not a boolean";
              return false;
            }
            // Only boolean defaults are rewritten, so "1" becomes "true". Integer and number
            // defaults are checked but stored as written: "007" stays "007".
            definition.defaultValue = value ? "true" : "false";
          }
          else if (definition.type == SettingType::Integer)
          {
            int value = 0;
            if (!ParseInt(definition.defaultValue, value))
            {
              error = "setting '" + definition.id + "' has a default that is not an integer";
              return false;
            }
          }
          else if (definition.type == SettingType::Number)
          {
            double value = 0;
            if (!ParseNumber(definition.defaultValue, value))
            {
              error = "setting '" + definition.id + "' has a default that is not a number";
              return false;
            }
          }
          // The index maps each id to its position in `definitions`, which is the order of the
          // file.
          index[definition.id] = definitions.size();
          definitions.push_back(std::move(definition));
        }
      }
    }
  }
  // A file with no settings fails. As with every earlier failure, the previous definitions stay in
  // place, because they are only replaced below.
  if (definitions.empty())
  {
    error = "no settings defined";
    return false;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_definitions = std::move(definitions);
  m_index = std::move(index);
  return true;
}

// Stored values are always cleared and the path remembered, even when the file is missing. A
// missing file gives an empty report, and every setting then uses its default.
SettingsLoadReport Settings::OpenValues(const std::string& valuesFile)
{
  SettingsLoadReport report;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_valuesFile = valuesFile;
  m_values.clear();
  m_undefinedOrder.clear();

  std::error_code ec;
  // The error_code overload keeps filesystem errors from throwing. Such an error counts as "not
  // there".
  if (!std::filesystem::exists(valuesFile, ec))
    return report;
  std::string xml;
  std::string error;
  // An unreadable file only produces a warning. It is neither marked corrupt nor moved aside.
  if (!ReadTextFile(valuesFile, xml, error))
  {
    report.warnings.push_back("cannot read the stored settings, using defaults: " + error);
    return report;
  }

  tinyxml2::XMLDocument document;
  const bool parsed = document.Parse(xml.c_str(), xml.size()) == tinyxml2::XML_SUCCESS;
  const auto* root = parsed ? document.RootElement() : nullptr;
  if (!root || std::strcmp(root->Name(), "settings") != 0)
  {
    // Keep the user's file for inspection; start from defaults without overwriting it.
    std::string aside = valuesFile + ".corrupt-" + FileTimestamp();
    // If the timestamped name is taken, "-1", "-2" and so on are appended until a free name is
    // found.
    for (int n = 1; std::filesystem::exists(aside, ec); ++n)
      aside = valuesFile + ".corrupt-" + FileTimestamp() + "-" + std::to_string(n);
    report.corrupt = true;
    // If the rename fails, the corrupt file stays where it is and only a warning is added. The
    // report is still marked corrupt.
    if (std::rename(valuesFile.c_str(), aside.c_str()) == 0)
    {
      report.keptAsidePath = aside;
      report.warnings.push_back(
          "the stored settings " + valuesFile + " are corrupt (" +
          (parsed ? std::string("no <settings> root") : std::string(document.ErrorStr())) +
          "); kept as " + aside + ", using defaults");
    }
    else
    {
      report.warnings.push_back("the stored settings " + valuesFile +
                                " are corrupt and could not be moved aside (" +
                                std::strerror(errno) + "); using defaults");
    }
    return report;
  }

  for (const auto* setting = root->FirstChildElement("setting"); setting;
       setting = setting->NextSiblingElement("setting"))
  {
    const std::string id = Attribute(setting, "id");
    if (id.empty())
      continue;
    // Before format version 2 the value sat in an attribute.
    std::string text = setting->Attribute("value") ? Attribute(setting, "value") : Text(setting);
    auto found = m_index.find(id);
    if (found == m_index.end())
    {
      // Kodi keeps values it has no definition for as hidden strings; so do we.
      if (!m_values.count(id))
        m_undefinedOrder.push_back(id);
      m_values[id] = text;
      continue;
    }
    const SettingDefinition& definition = m_definitions[found->second];
    // Values stored for action settings are dropped.
    if (definition.type == SettingType::Action)
      continue;
    std::string normalized;
    std::string problem;
    // An invalid stored value only produces a warning, and the default applies. For example, "abc"
    // for an integer setting leaves the setting at its default.
    if (!Normalize(id, text, normalized, problem))
    {
      report.warnings.push_back("stored value of '" + id +
                                "' ignored, using the default: " + problem);
      continue;
    }
    m_values[id] = normalized;
  }
  return report;
}

// Takes no lock. The returned pointer points into m_definitions and stays valid until the
// definitions are parsed again.
const SettingDefinition* Settings::Find(const std::string& id) const
{
  auto found = m_index.find(id);
  return found == m_index.end() ? nullptr : &m_definitions[found->second];
}

// A setting counts as secret if its control is hidden or if its id contains token, password,
// secret or apikey in any case. "ApiKey" is secret; "api_key" is not, because it lacks the
// substring "apikey".
bool Settings::IsSecret(const std::string& id) const
{
  const SettingDefinition* definition = Find(id);
  if (definition && definition->hiddenInput)
    return true;
  const std::string lower = Lower(id);
  return lower.find("token") != std::string::npos || lower.find("password") != std::string::npos ||
         lower.find("secret") != std::string::npos || lower.find("apikey") != std::string::npos;
}

std::string Settings::ValuesFile() const
{
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_valuesFile;
}

namespace
{
// Like Kodi, a numeric value must lie within the definition's minimum and maximum and, when the
// definition lists options, be one of them.
bool WithinConstraints(const SettingDefinition& definition, double value,
                       const std::string& normalized, std::string& error)
{
  // The definition's own default is always accepted, even outside its options (an add-on may
  // use it as a "not chosen yet" marker).
  double defaultValue = 0;
  // The comparison is numeric, so a default of "5" also accepts "5.0".
  if (ParseNumber(definition.defaultValue, defaultValue) && defaultValue == value)
    return true;
  // Each bound is optional. The message shows "..." for a missing one, for example "allows 1 to
  // ..., not 0".
  if ((definition.minimum && value < *definition.minimum) ||
      (definition.maximum && value > *definition.maximum))
  {
    error = "setting '" + definition.id + "' allows " +
            (definition.minimum ? Settings::FormatFloat(*definition.minimum) : std::string("...")) +
            " to " +
            (definition.maximum ? Settings::FormatFloat(*definition.maximum) : std::string("...")) +
            ", not " + normalized;
    return false;
  }
  // Options are compared as numbers, and options whose value is not numeric never match.
  if (!definition.options.empty() &&
      std::none_of(definition.options.begin(), definition.options.end(),
                   [&](const SettingOption& option)
                   {
                     double optionValue = 0;
                     return ParseNumber(option.value, optionValue) && optionValue == value;
                   }))
  {
    std::string allowed;
    for (const SettingOption& option : definition.options)
      allowed += (allowed.empty() ? "" : ", ") + option.value;
    error = "setting '" + definition.id + "' allows only " + allowed + ", not " + normalized;
    return false;
  }
  return true;
}
} // namespace

// Produces the canonical text for a value. Boolean input is lower-cased ("TRUE" becomes "true"),
// integers are rewritten ("+7" becomes "7"), numbers go through FormatFloat ("1e3" becomes
// "1000"), strings pass through unchanged, and actions always fail.
bool Settings::Normalize(const std::string& id, const std::string& text, std::string& normalized,
                         std::string& error) const
{
  const SettingDefinition* definition = Find(id);
  if (!definition)
  {
    error = "unknown setting '" + id + "'";
    return false;
  }
  bool ok = true;
  switch (definition->type)
  {
  case SettingType::Boolean:
  {
    bool value = false;
    ok = ParseBool(Lower(text), value);
    if (ok)
      normalized = value ? "true" : "false";
    break;
  }
  case SettingType::Integer:
  {
    int value = 0;
    ok = ParseInt(text, value);
    if (ok)
    {
      normalized = std::to_string(value);
      // Returns directly, so a constraint message is not replaced by the generic "expects" message
      // below.
      return WithinConstraints(*definition, value, normalized, error);
    }
    break;
  }
  case SettingType::Number:
  {
    double value = 0;
    ok = ParseNumber(text, value);
    if (ok)
    {
      normalized = FormatFloat(value);
      return WithinConstraints(*definition, value, normalized, error);
    }
    break;
  }
  case SettingType::Action:
    ok = false;
    break;
  case SettingType::String:
    normalized = text;
    break;
  }
  if (!ok)
    error =
        "setting '" + id + "' expects " + ExpectedText(definition->type) + ", not '" + text + "'";
  return ok;
}

// Callers must hold m_mutex. Returns the stored text if there is one, otherwise the definition's
// default.
std::string Settings::EffectiveLocked(const SettingDefinition& definition) const
{
  auto stored = m_values.find(definition.id);
  return stored != m_values.end() ? stored->second : definition.defaultValue;
}

// For a defined id, returns the stored value or the default. For an undefined id, returns the kept
// string. Otherwise returns nullopt.
std::optional<std::string> Settings::ValueText(const std::string& id) const
{
  std::lock_guard<std::mutex> lock(m_mutex);
  if (const SettingDefinition* definition = Find(id))
    return EffectiveLocked(*definition);
  auto stored = m_values.find(id);
  if (stored != m_values.end())
    return stored->second;
  return std::nullopt;
}

// Unlike ValueText, this never falls back to the default, which lets a caller tell "unset" from
// "set to the default".
std::optional<std::string> Settings::StoredText(const std::string& id) const
{
  std::lock_guard<std::mutex> lock(m_mutex);
  auto stored = m_values.find(id);
  if (stored == m_values.end())
    return std::nullopt;
  return stored->second;
}

namespace
{
// Always returns false, so callers can return its result directly.
bool TypeMismatch(const SettingDefinition* definition, const std::string& id, const char* wanted,
                  std::string& error)
{
  if (!definition)
    error = "unknown setting '" + id + "'";
  else
    error = "setting '" + id + "' is of type " + definition->typeName + ", not " + wanted;
  return false;
}
} // namespace

bool Settings::GetBool(const std::string& id, bool& value, std::string& error) const
{
  const SettingDefinition* definition = Find(id);
  if (!definition || definition->type != SettingType::Boolean)
    return TypeMismatch(definition, id, "boolean", error);
  std::lock_guard<std::mutex> lock(m_mutex);
  return ParseBool(EffectiveLocked(*definition), value);
}

// Both integer and number settings are served here, and number values are truncated toward zero:
// 2.9 gives 2 and -2.9 gives -2.
bool Settings::GetInt(const std::string& id, int& value, std::string& error) const
{
  const SettingDefinition* definition = Find(id);
  // Kodi's integer getter also serves number settings.
  if (!definition ||
      (definition->type != SettingType::Integer && definition->type != SettingType::Number))
    return TypeMismatch(definition, id, "integer", error);
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::string text = EffectiveLocked(*definition);
  if (definition->type == SettingType::Integer)
    return ParseInt(text, value);
  double number = 0;
  if (!ParseNumber(text, number))
    return false;
  value = static_cast<int>(number);
  return true;
}

bool Settings::GetFloat(const std::string& id, float& value, std::string& error) const
{
  const SettingDefinition* definition = Find(id);
  if (!definition || definition->type != SettingType::Number)
    return TypeMismatch(definition, id, "number", error);
  std::lock_guard<std::mutex> lock(m_mutex);
  double number = 0;
  if (!ParseNumber(EffectiveLocked(*definition), number))
    return false;
  // Narrows the stored double to float.
  value = static_cast<float>(number);
  return true;
}

bool Settings::GetString(const std::string& id, std::string& value, std::string& error) const
{
  const SettingDefinition* definition = Find(id);
  if (!definition || definition->type != SettingType::String)
    return TypeMismatch(definition, id, "string", error);
  std::lock_guard<std::mutex> lock(m_mutex);
  value = EffectiveLocked(*definition);
  return true;
}

// The type must match exactly, so SetInt on a number setting fails. The text is stored as given;
// constraint checks happen only on the SetFromText path, through Normalize.
bool Settings::SetTyped(const std::string& id, SettingType type, const std::string& text,
                        std::string& error)
{
  const SettingDefinition* definition = Find(id);
  if (!definition || definition->type != type)
    return TypeMismatch(definition, id, SettingTypeName(type), error);
  std::lock_guard<std::mutex> lock(m_mutex);
  auto previous = m_values.find(id);
  const bool had = previous != m_values.end();
  const std::string old = had ? previous->second : std::string();
  m_values[id] = text;
  // Every set rewrites the whole values file.
  if (PersistLocked(error))
    return true;
  // Keep memory and disk in step when the write failed.
  if (had)
    m_values[id] = old;
  else
    m_values.erase(id);
  return false;
}

bool Settings::SetBool(const std::string& id, bool value, std::string& error)
{
  return SetTyped(id, SettingType::Boolean, value ? "true" : "false", error);
}

bool Settings::SetInt(const std::string& id, int value, std::string& error)
{
  return SetTyped(id, SettingType::Integer, std::to_string(value), error);
}

// The float is widened to double and written with 9 significant digits, so 0.1f is stored as
// "0.100000001".
bool Settings::SetFloat(const std::string& id, float value, std::string& error)
{
  return SetTyped(id, SettingType::Number, FormatFloat(value), error);
}

bool Settings::SetString(const std::string& id, const std::string& value, std::string& error)
{
  return SetTyped(id, SettingType::String, value, error);
}

bool Settings::SetFromText(const std::string& id, const std::string& text, std::string& error)
{
  std::string normalized;
  if (!Normalize(id, text, normalized, error))
    return false;
  // Find cannot return null here, because Normalize has just succeeded for the same id.
  return SetTyped(id, Find(id)->type, normalized, error);
}

// Lists the defined settings in file order first, then undefined ids in the order they were first
// read.
std::vector<SettingEntry> Settings::Entries() const
{
  std::vector<SettingEntry> entries;
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& definition : m_definitions)
  {
    SettingEntry entry;
    entry.id = definition.id;
    entry.typeName = definition.typeName;
    entry.defaultValue = definition.defaultValue;
    entry.value = definition.type == SettingType::Action ? "" : EffectiveLocked(definition);
    // isDefault compares the text, so a stored value that equals the default also counts as
    // default.
    entry.isDefault = entry.value == definition.defaultValue;
    entry.secret = IsSecret(definition.id);
    // The pointer points into m_definitions and is invalidated when the definitions are parsed
    // again.
    entry.definition = &definition;
    entries.push_back(entry);
  }
  for (const auto& id : m_undefinedOrder)
  {
    SettingEntry entry;
    entry.id = id;
    entry.typeName = "string";
    // at() finds the id because OpenValues adds an id to m_undefinedOrder only together with its
    // value.
    entry.value = m_values.at(id);
    entry.isDefault = false;
    entry.secret = IsSecret(id);
    entry.defined = false;
    entries.push_back(entry);
  }
  return entries;
}

std::string Settings::FormatFloat(double value)
{
  std::ostringstream text;
  // The classic locale keeps '.' as the decimal separator whatever the global locale is. With
  // precision 9, 1234567890.0 is written as "1.23456789e+09".
  text.imbue(std::locale::classic());
  text.precision(9);
  text << value;
  return text.str();
}

std::string Settings::Serialize() const
{
  std::lock_guard<std::mutex> lock(m_mutex);
  return SerializeLocked();
}

std::string Settings::SerializeLocked() const
{
  tinyxml2::XMLDocument document;
  auto* root = document.NewElement("settings");
  // Always writes version 2, with each value as element text. OpenValues still accepts the older
  // value-attribute form.
  root->SetAttribute("version", "2");
  document.InsertEndChild(root);
  auto add = [&](const std::string& id, const std::string& value, bool isDefault)
  {
    auto* element = document.NewElement("setting");
    element->SetAttribute("id", id.c_str());
    // default="true" is set whenever the effective value equals the definition's default text.
    if (isDefault)
      element->SetAttribute("default", "true");
    element->SetText(value.c_str());
    root->InsertEndChild(element);
  };
  for (const auto& definition : m_definitions)
  {
    if (definition.type == SettingType::Action)
      continue; // actions have no value
    const std::string value = EffectiveLocked(definition);
    // Every non-action definition is written, including those still at their default.
    add(definition.id, value, value == definition.defaultValue);
  }
  // Undefined values are written back after the defined ones, so they survive a rewrite of the
  // file.
  for (const auto& id : m_undefinedOrder)
    add(id, m_values.at(id), false);
  tinyxml2::XMLPrinter printer;
  document.Print(&printer);
  return printer.CStr();
}

bool Settings::Persist(std::string& error)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  return PersistLocked(error);
}

bool Settings::PersistLocked(std::string& error)
{
  if (m_valuesFile.empty())
    return true; // nothing to write to (definitions only)
  return WriteFileAtomically(m_valuesFile, SerializeLocked(), error);
}

} // namespace zelto::host
