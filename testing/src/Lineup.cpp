// Generated and demo line-ups with a believable guide.
#include "ServerImpl.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace jellyfin_sim
{

using namespace detail;

namespace
{

// splitmix64: the same sequence on every platform, unlike the standard distributions.
class Random
{
public:
  // Scrambles the seed so that zero or small seeds still start from unrelated, nonzero states; the
  // same seed yields the same draw sequence on every platform.
  explicit Random(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ULL + 0x1234567ULL) {}
  std::uint64_t Next()
  {
    // Advances the state by a fixed odd step, then two xor-shift-multiply rounds spread every
    // state bit across the 64-bit result.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  int Range(int low, int high) // inclusive
  {
    // Maps a draw onto high - low + 1 values by remainder, e.g. Range(1, 100) is Next() % 100 + 1;
    // high must not be below low.
    return low + static_cast<int>(Next() % static_cast<std::uint64_t>(high - low + 1));
  }
  // True on percent of the 100 outcomes: Chance(35) passes on rolls 1 to 35, Chance(0) never
  // passes, Chance(100) always does.
  bool Chance(int percent) { return Range(1, 100) <= percent; }
  // The array size is deduced, so braced lists work too: Pick({60, 90, 105, 120}) deduces N = 4.
  template <typename T, size_t N> const T& Pick(const T (&items)[N]) { return items[Next() % N]; }

private:
  std::uint64_t state;
};

// Programme category; Mixed is only a channel setting, which PickShow replaces with a concrete
// kind for each programme.
enum class Kind
{
  News,
  Sports,
  Movies,
  Kids,
  Documentary,
  Series,
  Music,
  Mixed
};

// One catalogue entry; GuideBuilder interns its text once per entry, keyed by the entry's address.
struct Show
{
  const char* title;
  const char* overview;
  const char* genres; // comma list
};

// Per-kind catalogues; PickShow draws uniformly from the one matching the programme's kind, and
// kSeries also serves any kind without its own table.
const Show kNews[] = {
    {"Evening News", "The day's top national and international stories.", "News"},
    {"Morning Edition", "News, traffic and weather to start the day.", "News"},
    {"World Report", "Correspondents report from around the globe.", "News,Documentary"},
    {"City Desk", "Local politics, business and community stories.", "News"},
    {"Business Today", "Markets, companies and the economy explained.", "News,Business"},
    {"Weather Watch", "The regional forecast and the week ahead.", "News,Weather"},
};
const Show kSports[] = {
    {"Premier Football", "Live league football with analysis from the studio.", "Sports,Football"},
    {"Basketball Tonight", "Highlights and interviews from around the league.",
     "Sports,Basketball"},
    {"Tennis Open", "Live coverage from centre court.", "Sports,Tennis"},
    {"Motor Racing", "Qualifying and race coverage.", "Sports,Motorsport"},
    {"Sports Centre", "Scores, highlights and the day's sports news.", "Sports,News"},
    {"Cycling Tour", "Stage coverage from the mountains.", "Sports,Cycling"},
};
const Show kMovies[] = {
    {"The Long Crossing",
     "A ferry captain must get her passengers home through the worst storm in a century.",
     "Drama,Adventure"},
    {"Midnight Express Line", "A night train, a stolen painting and six suspects.",
     "Thriller,Mystery"},
    {"Summer at Willow Lake", "Three siblings return to the family cabin for one last summer.",
     "Drama,Family"},
    {"Orbit", "The crew of a damaged station has ninety minutes of air.",
     "Science Fiction,Thriller"},
    {"The Last Detective", "A retired inspector takes one final case.", "Crime,Drama"},
    {"Paper Moons", "Two rival magicians fall for the same stage assistant.", "Comedy,Romance"},
    {"Iron Valley", "Settlers defend their town against a railway baron.", "Western,Action"},
    {"Small Wonders", "A shrinking experiment goes very wrong in a very small kitchen.",
     "Comedy,Family"},
};
const Show kKids[] = {
    {"Robot Pals", "Bolt and Widget help the neighbours fix things.", "Kids,Animation"},
    {"Ocean Explorers", "A submarine crew of young scientists explores the sea.", "Kids,Animation"},
    {"The Puzzle Club", "Friends solve everyday mysteries with maths.", "Kids,Educational"},
    {"Dino Valley", "Young dinosaurs learn about friendship.", "Kids,Animation"},
};
const Show kDocs[] = {
    {"Planet Wild", "Wildlife in the world's most remote places.", "Documentary,Nature"},
    {"Engineering Giants", "How the largest structures on earth were built.",
     "Documentary,Science"},
    {"Lost Empires", "Archaeologists uncover forgotten civilisations.", "Documentary,History"},
    {"Kitchen Journeys", "A chef travels to find the roots of regional cooking.",
     "Documentary,Food"},
    {"Deep Space", "What the newest telescopes tell us about the universe.", "Documentary,Science"},
};
const Show kSeries[] = {
    {"Quiz Champions", "Returning champions compete for a place in the final.", "Game Show"},
    {"Harbour Hospital", "Doctors and nurses of a busy city hospital.", "Drama"},
    {"The Neighbours Next Door", "Two families, one fence, endless arguments.", "Comedy"},
    {"Precinct 12", "Detectives work the cases of a downtown precinct.", "Crime,Drama"},
    {"Grand Designs at Home", "Ambitious self-builders and their dream houses.", "Reality,Home"},
    {"Bake Off Battle", "Amateur bakers face the week's challenge.", "Reality,Food"},
    {"Starship Meridian", "The crew of an exploration vessel at the edge of known space.",
     "Science Fiction,Drama"},
};
const Show kMusic[] = {
    {"Top 40 Countdown", "The week's chart with videos and interviews.", "Music"},
    {"Live at the Lounge", "Live sets from new bands.", "Music,Concert"},
    {"Classic Hits", "Music videos from four decades.", "Music"},
};
// Drawn independently of the show, so any series can carry any of these titles.
const char* kEpisodeTitles[] = {
    "Pilot",          "The Return",     "Crossroads",  "Semi-Final 1",   "Semi-Final 2",
    "New Beginnings", "Old Friends",    "The Storm",   "Homecoming",     "Second Chances",
    "Under Pressure", "The Long Night", "Family Ties", "Turning Point",  "The Visitor",
    "Breaking Point", "Into the Woods", "The Wedding", "Lost and Found", "Finale",
};

// Names combine 20 brands, 20 themes and 26 suffixes: 400 brand-theme pairs and 10,400 names
// before GenerateLineup needs its uniqueness counter.
const char* kBrands[] = {"Metro",    "Star",     "Nova",    "Horizon", "Summit",
                         "Coast",    "River",    "Capital", "Vista",   "Atlas",
                         "Pioneer",  "Harbor",   "Crest",   "Beacon",  "Liberty",
                         "Frontier", "Meridian", "Aurora",  "Zenith",  "Evergreen"};
struct Theme
{
  const char* name;
  Kind kind;
};
// The theme word fixes the kind that drives programme selection on a channel; the Mixed themes
// rotate categories per programme.
const Theme kThemes[] = {
    {"News", Kind::News},           {"News 24", Kind::News},       {"Sports", Kind::Sports},
    {"Sports Extra", Kind::Sports}, {"Movies", Kind::Movies},      {"Cinema", Kind::Movies},
    {"Kids", Kind::Kids},           {"Family", Kind::Kids},        {"Docs", Kind::Documentary},
    {"History", Kind::Documentary}, {"Nature", Kind::Documentary}, {"Science", Kind::Documentary},
    {"Drama", Kind::Series},        {"Comedy", Kind::Series},      {"Entertainment", Kind::Series},
    {"Classics", Kind::Movies},     {"Music", Kind::Music},        {"Hits", Kind::Music},
    {"One", Kind::Mixed},           {"Two", Kind::Mixed}};
// Index 0 is the empty suffix: the first 400 generated channels use it, in shuffled order, before
// any suffixed name appears.
const char* kSuffixes[] = {
    "",    " 2",       " 3",    " East", " West",    " North",    " South",  " Plus",   " Extra",
    " +1", " Central", " Max",  " Gold", " Prime",   " Select",   " Local",  " Region", " Premium",
    " Go", " Now",     " Live", " Xtra", " Classic", " Select 2", " Direct", " Global"};
// Radio channels use one of these in place of the theme, and their guide kind is always Music.
const char* kRadioNames[] = {"FM", "Jazz Radio", "Classical", "Talk Radio", "Rock FM", "Country"};

// Assigns one of five codec profiles by a 1-100 roll; fields a branch does not set keep the values
// the Channel already holds.
void ApplyVideoFormat(Channel& c, Random& random)
{
  // Shares: 1-65 H.264/AAC (35% of these at 720p), 66-80 MPEG-2 with 5.1 AC-3, 81-90 HEVC (half of
  // them 4K HDR10), 91-97 SD MPEG-2 at 720x576 and 25 fps, 98-100 interlaced H.264 with AC-3.
  int roll = random.Range(1, 100);
  if (roll <= 65)
  {
    c.videoCodec = "h264";
    c.audioCodec = "aac";
    c.videoProfile = "High";
    if (random.Chance(35))
    {
      c.width = 1280;
      c.height = 720;
    }
  }
  else if (roll <= 80)
  {
    // Broadcast MPEG-2 with AC-3: needs transcoding for most clients.
    c.videoCodec = "mpeg2video";
    c.audioCodec = "ac3";
    c.audioChannels = 6;
    c.videoProfile = "Main";
    c.interlaced = true;
  }
  else if (roll <= 90)
  {
    c.videoCodec = "hevc";
    c.audioCodec = "aac";
    if (random.Chance(50))
    {
      c.width = 3840;
      c.height = 2160;
      c.videoBitDepth = 10;
      c.videoProfile = "Main 10";
      c.videoRangeType = "HDR10";
    }
    else
      c.videoProfile = "Main";
  }
  else if (roll <= 97)
  {
    c.videoCodec = "mpeg2video";
    c.audioCodec = "mp2";
    c.videoProfile = "Main";
    c.width = 720;
    c.height = 576;
    c.interlaced = true;
    c.frameRate = 25;
  }
  else
  {
    c.videoCodec = "h264";
    c.audioCodec = "ac3";
    c.audioChannels = 6;
    c.videoProfile = "High";
    c.interlaced = true;
  }
  // A separate roll after the format, so any format can be marked not direct-playable, about 1
  // channel in 20.
  if (random.Chance(5))
    c.directPlayable = false; // an HDHomeRun-like tuner
}

// Picks the show for one programme and reports through actual the kind it really came from, so
// Generate sets durations and flags for that kind rather than the channel's.
const Show& PickShow(Kind kind, Random& random, Kind* actual)
{
  Kind k = kind;
  if (k == Kind::Mixed)
  {
    // Series appears twice, so a Mixed channel airs series 2 times in 7 and never Music; Mixed
    // channels also skip the 15% filler roll below.
    static const Kind mix[] = {Kind::News,        Kind::Series, Kind::Series, Kind::Movies,
                               Kind::Documentary, Kind::Sports, Kind::Kids};
    k = random.Pick(mix);
  }
  else if (random.Chance(15))
  {
    // Themed channels still carry some news and filler.
    static const Kind filler[] = {Kind::News, Kind::Series, Kind::Documentary};
    // Applies to every non-Mixed kind, radio Music channels included.
    k = random.Pick(filler);
  }
  *actual = k;
  switch (k)
  {
  case Kind::News:
    return random.Pick(kNews);
  case Kind::Sports:
    return random.Pick(kSports);
  case Kind::Movies:
    return random.Pick(kMovies);
  case Kind::Kids:
    return random.Pick(kKids);
  case Kind::Documentary:
    return random.Pick(kDocs);
  case Kind::Music:
    return random.Pick(kMusic);
  // Series lands here, as would any kind without its own catalogue.
  default:
    return random.Pick(kSeries);
  }
}

// Every duration is a multiple of 15 minutes, so a guide started on the half hour keeps every
// programme boundary on a quarter hour.
int PickMinutes(Kind kind, Random& random)
{
  switch (kind)
  {
  case Kind::News:
    return random.Chance(70) ? 30 : 60;
  case Kind::Sports:
    return random.Pick({60, 90, 105, 120});
  case Kind::Movies:
    return random.Pick({90, 105, 120});
  case Kind::Kids:
    return random.Chance(80) ? 30 : 45;
  case Kind::Documentary:
    return random.Chance(70) ? 60 : 45;
  case Kind::Music:
    return random.Pick({30, 60, 120});
  default:
    return random.Chance(60) ? 30 : 60;
  }
}

// The same finalising rounds as Random::Next without state, so the output depends only on the
// input.
std::uint64_t Mix(std::uint64_t z)
{
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// 64-bit FNV-1a over the raw bytes: each byte is xored in, then the hash is multiplied by the FNV
// prime.
std::uint64_t Hash64(const std::string& text)
{
  std::uint64_t h = 1469598103934665603ULL; // FNV-1a
  for (unsigned char c : text)
  {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

// Writes generated programmes straight into the guide store: pooled strings, binary ids, no
// per-programme allocation, so that a 10,000-channel, 14-day guide builds in seconds.
class GuideBuilder
{
public:
  // Keeps a reference to the store; the caller keeps it alive and holds the server's write lock
  // while Generate runs.
  explicit GuideBuilder(ProgramStore& programs) : store(programs) {}

  // Back to back from `from` to `to`.
  void Generate(const Channel& channel, Kind kind, std::time_t from, std::time_t to, Random& random)
  {
    // operator[] creates the channel's list on first use; existing entries are kept and appended
    // to, which is why callers clear the store first.
    auto& list = store.byChannel[channel.id];
    // Reserves for an average of 40 minutes per programme, e.g. 15 days = 1,296,000 s gives 541
    // slots.
    list.reserve(list.size() + static_cast<size_t>((to - from) / 2400 + 1));
    const std::uint64_t channelHash = Hash64(channel.id);
    std::time_t t = from;
    // Each programme starts where the last one ended, so the guide has no gaps; only the start is
    // checked, so the last programme can run up to 120 minutes past to.
    while (t < to)
    {
      Kind actual = kind;
      // actual can differ from kind through Mixed or filler picks.
      const Show& show = PickShow(kind, random, &actual);
      const Interned& in = Lookup(show);
      StoredProgram p;
      p.start = t;
      p.end = t + PickMinutes(actual, random) * 60;
      // The id depends only on the channel id and start time, not on the random stream, so the
      // same channel and start produce the same 16 bytes; b is a second mix of a for the upper
      // half.
      std::uint64_t a = Mix(channelHash ^ (static_cast<std::uint64_t>(t) * 0x9E3779B97F4A7C15ULL));
      std::uint64_t b = Mix(a ^ 0xD1B54A32D192ED03ULL);
      // Little-endian: byte i of the id is byte i of a, and byte 8 + i is byte i of b.
      for (int i = 0; i < 8; ++i)
      {
        p.id[i] = static_cast<std::uint8_t>(a >> (8 * i));
        p.id[8 + i] = static_cast<std::uint8_t>(b >> (8 * i));
      }
      p.name = in.name;
      p.overview = in.overview;
      p.genres = in.genres;
      // News counts as series but is kept out of the season and episode numbering below.
      std::uint16_t flags = 0;
      switch (actual)
      {
      case Kind::News:
        flags |= kIsNews | kIsSeries;
        if (random.Chance(60))
          flags |= kIsLive;
        break;
      case Kind::Sports:
        flags |= kIsSports;
        if (random.Chance(50))
          flags |= kIsLive;
        break;
      case Kind::Movies:
        flags |= kIsMovie;
        // Inclusive, so 63 possible years.
        p.productionYear = random.Range(1962, 2024);
        if (random.Chance(5))
          flags |= kIsPremiere;
        break;
      case Kind::Kids:
        flags |= kIsKids | kIsSeries;
        break;
      default:
        flags |= kIsSeries;
        break;
      }
      // Numbered series: 20% are new (a premiere when it is episode 1), and 60% of the rest are
      // repeats, so 48% repeat overall and 32% carry neither flag.
      if ((flags & kIsSeries) && !(flags & kIsNews))
      {
        p.parentIndexNumber = random.Range(1, 8);
        p.indexNumber = random.Range(1, 24);
        p.episodeTitle = Text(random.Pick(kEpisodeTitles));
        if (random.Chance(20))
        {
          flags |= kIsNew;
          if (p.indexNumber == 1)
            flags |= kIsPremiere;
        }
        else if (random.Chance(60))
          flags |= kIsRepeat;
      }
      // 60% of programmes carry the show's art tag; all airings of one show share that tag.
      if (random.Chance(60))
        p.imageTag = in.imageTag;
      p.flags = flags;
      list.push_back(p);
      // store.count totals programmes over all channels.
      ++store.count;
      t = p.end;
    }
  }

private:
  // Handles from the store's interning for one show, filled in by Lookup.
  struct Interned
  {
    std::uint32_t name = 0, overview = 0, genres = 0, imageTag = 0;
  };

  // Interns a show's strings the first time its catalogue entry is seen; later calls return the
  // cached handles, so repeated shows cost one hash lookup.
  const Interned& Lookup(const Show& show)
  {
    auto it = shows.find(&show);
    if (it != shows.end())
      return it->second;
    Interned in;
    in.name = store.Intern(show.title);
    in.overview = store.Intern(show.overview);
    in.genres = store.InternGenres(Split(show.genres, ',', false));
    // Derived from the title, so shows with equal titles share an art tag.
    in.imageTag = store.Intern(MakeId(std::string("art:") + show.title));
    // unordered_map nodes do not move on rehash, so the returned reference stays valid as more
    // shows are added.
    return shows.emplace(&show, in).first->second;
  }

  // Keyed by pointer, not content, which works because callers pass entries of static tables.
  std::uint32_t Text(const char* text)
  {
    auto it = texts.find(text);
    if (it != texts.end())
      return it->second;
    return texts.emplace(text, store.Intern(text)).first->second;
  }

  ProgramStore& store;
  std::unordered_map<const Show*, Interned> shows;
  std::unordered_map<const char*, std::uint32_t> texts;
};

// Rounds a day before now down to a multiple of 1800 s: now = 1,000,000 gives 913,600, rounded to
// 912,600.
std::time_t GuideStart(std::time_t now)
{
  return (now - 86400) / 1800 * 1800; // from yesterday, on the half hour
}

} // namespace

// Builds channelCount channels from seed, installs them, then replaces the whole guide with
// programmes from a day before Now() to guideDays after it; the same arguments and Now() give the
// same line-up and guide.
void GenerateLineup(FakeJellyfin& server, int channelCount, int guideDays, unsigned seed)
{
  Random random(seed);
  channelCount = std::max(0, channelCount);
  // 20 × 20 = 400 brand-theme pairs; order covers those pairs times the 26 suffixes.
  const size_t combos =
      sizeof(kBrands) / sizeof(kBrands[0]) * (sizeof(kThemes) / sizeof(kThemes[0]));
  // Deterministic shuffle of name combinations, so that neighbours differ.
  std::vector<size_t> order(combos * (sizeof(kSuffixes) / sizeof(kSuffixes[0])));
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  // Fisher-Yates shuffle of only the first 400 entries, the suffix-free names; the suffixed
  // entries keep ascending order.
  for (size_t i = std::min(order.size(), combos); i > 1; --i)
    std::swap(order[i - 1], order[random.Next() % i]);

  std::vector<Channel> channels;
  std::vector<Kind> kinds;
  std::set<std::string> names;
  int major = 1;
  int sub = 0; // 0: the current major has no sub-numbers
  for (int i = 0; i < channelCount; ++i)
  {
    Channel c;
    // Past 10,400 channels the index wraps and names repeat, which the uniqueness loop below
    // resolves.
    size_t combo = order[static_cast<size_t>(i) % order.size()];
    // combo 1234 gives suffix 1234 / 400 = 3 (East) and pair 34, so brand 34 % 20 = 14 (Liberty)
    // and theme 34 / 20 = 1 (News 24).
    size_t suffix = combo / combos;
    const char* brand = kBrands[combo % combos % (sizeof(kBrands) / sizeof(kBrands[0]))];
    const Theme& theme = kThemes[combo % combos / (sizeof(kBrands) / sizeof(kBrands[0]))];
    // About 5% are radio; their names ignore the theme.
    c.radio = random.Chance(5);
    if (c.radio)
      c.name = std::string(brand) + " " + random.Pick(kRadioNames) + kSuffixes[suffix];
    else
      c.name = std::string(brand) + " " + theme.name + kSuffixes[suffix] +
               (random.Chance(40) ? " HD" : "");
    std::string unique = c.name;
    // A taken name gets the first free counter: a second "Metro News" becomes "Metro News 2", a
    // third "Metro News 3".
    for (int n = 2; names.count(unique); ++n)
      unique = c.name + " " + std::to_string(n);
    c.name = unique;
    names.insert(unique);

    // major already points past the current major, so a sub-channel uses major - 1: after 5.1 this
    // can give 5.2, 5.3, then 6 or 6.1 once a roll fails. Radio never takes a sub-number and ends
    // the run.
    if (sub > 0 && !c.radio && random.Chance(20))
      c.number = std::to_string(major - 1) + "." + std::to_string(++sub);
    else if (!c.radio && random.Chance(25))
    {
      sub = 1;
      c.number = std::to_string(major++) + ".1";
    }
    else
    {
      sub = 0;
      c.number = std::to_string(major++);
    }
    // Depends only on seed and position, so regenerating with the same seed keeps channel ids
    // stable.
    c.id = MakeId("generated:" + std::to_string(seed) + ":" + std::to_string(i));
    if (c.radio)
    {
      // Radio carries audio only: video fields are emptied and the size zeroed.
      c.videoCodec.clear();
      c.audioCodec = random.Chance(50) ? "mp2" : "aac";
      c.width = 0;
      c.height = 0;
      c.videoProfile.clear();
    }
    else
      ApplyVideoFormat(c, random);
    if (random.Chance(85))
      c.imageTag = MakeId("logo:" + c.id);
    c.isFavorite = random.Chance(3);
    channels.push_back(c);
    // kinds runs parallel to channels; radio channels always get Music.
    kinds.push_back(c.radio ? Kind::Music : theme.kind);
  }
  server.SetChannels(channels);

  std::time_t from = GuideStart(server.Now());
  // With guideDays of zero the guide still covers the past day up to now.
  std::time_t to = server.Now() + static_cast<std::time_t>(std::max(0, guideDays)) * 86400;
  // Programmes are written straight into impl->programs, so the write lock is held for the whole
  // build.
  std::unique_lock<std::shared_mutex> lock(server.impl->dataMutex);
  server.impl->programs.Clear();
  GuideBuilder builder(server.impl->programs);
  // One Random is shared in channel order, so each channel's guide depends on every channel before
  // it.
  for (size_t i = 0; i < channels.size(); ++i)
    builder.Generate(channels[i], kinds[i], from, to, random);
}

// Loads a fixed line-up with hand-set formats, a two-day guide, two libraries, a demo user, and
// recordings, timers and a series rule built from programmes of that guide.
void LoadDemoLineup(FakeJellyfin& server)
{
  // One channel row: an empty video codec marks radio, tuner marks it not direct-playable, and
  // logo decides whether it gets an image tag.
  struct Entry
  {
    const char* number;
    const char* name;
    Kind kind;
    const char* video; // "" radio
    const char* audio;
    int width, height;
    bool interlaced, logo, tuner;
  };
  static const Entry kDemo[] = {
      {"2.1", "KTVU FOX 2", Kind::Mixed, "mpeg2video", "ac3", 1280, 720, false, true, false},
      {"4.1", "WNBC-HD", Kind::News, "h264", "aac", 1280, 720, false, true, false},
      {"4.2", "COZI TV", Kind::Series, "mpeg2video", "ac3", 720, 480, true, true, false},
      {"5.1", "WNYW-HD", Kind::Mixed, "mpeg2video", "ac3", 1920, 1080, true, true, false},
      {"7.1", "WABC-HD", Kind::News, "h264", "aac", 1280, 720, false, true, false},
      {"7.2", "Localish", Kind::Series, "h264", "aac", 1280, 720, false, true, false},
      {"9.1", "WWOR-HD", Kind::Series, "mpeg2video", "ac3", 1920, 1080, true, true, false},
      {"11.1", "WPIX-HD", Kind::Mixed, "h264", "aac", 1920, 1080, true, true, false},
      {"13.1", "WNET Thirteen", Kind::Documentary, "h264", "aac", 1920, 1080, true, true, false},
      {"13.2", "PBS Kids", Kind::Kids, "h264", "aac", 1280, 720, false, true, false},
      {"21.1", "WLIW", Kind::Documentary, "mpeg2video", "ac3", 1920, 1080, true, false, false},
      {"25.1", "NYC Life", Kind::Mixed, "h264", "aac", 1920, 1080, false, true, true},
      {"31.1", "ION", Kind::Series, "h264", "ac3", 1280, 720, false, true, false},
      {"41.1", "Univision", Kind::Mixed, "h264", "aac", 1920, 1080, true, true, false},
      {"47.1", "Telemundo", Kind::Mixed, "h264", "aac", 1920, 1080, true, true, false},
      {"100", "Metro News 24", Kind::News, "h264", "aac", 1920, 1080, false, true, false},
      {"101", "World Report Channel", Kind::News, "h264", "aac", 1920, 1080, false, true, false},
      {"105", "Weather Now", Kind::News, "h264", "aac", 1280, 720, false, true, false},
      {"110", "Arena Sports", Kind::Sports, "h264", "aac", 1920, 1080, false, true, false},
      {"111", "Arena Sports 2", Kind::Sports, "h264", "aac", 1920, 1080, false, true, false},
      {"112", "Motor & Wheels", Kind::Sports, "h264", "aac", 1280, 720, false, true, false},
      {"120", "Cinema Classics", Kind::Movies, "h264", "aac", 1920, 1080, false, true, false},
      {"121", "Premiere Movies HD", Kind::Movies, "h264", "ac3", 1920, 1080, false, true, false},
      {"122", "Action Max", Kind::Movies, "h264", "aac", 1920, 1080, false, true, false},
      {"130", "Kids Zone", Kind::Kids, "h264", "aac", 1280, 720, false, true, false},
      {"131", "Toon Town", Kind::Kids, "h264", "aac", 1280, 720, false, true, false},
      {"140", "Planet Explorer", Kind::Documentary, "h264", "aac", 1920, 1080, false, true, false},
      {"141", "History Vault", Kind::Documentary, "h264", "aac", 1920, 1080, false, true, false},
      {"142", "4K Nature UHD", Kind::Documentary, "hevc", "aac", 3840, 2160, false, true, false},
      {"150", "Laugh Track", Kind::Series, "h264", "aac", 1920, 1080, false, true, false},
      {"151", "Drama Plus", Kind::Series, "h264", "aac", 1920, 1080, false, true, false},
      {"160", "Music Box", Kind::Music, "h264", "aac", 1280, 720, false, true, false},
      {"170", "Food & Travel", Kind::Documentary, "h264", "aac", 1920, 1080, false, true, false},
      {"501", "WNYC FM", Kind::Music, "", "aac", 0, 0, false, true, false},
      {"502", "Jazz 88", Kind::Music, "", "mp2", 0, 0, false, true, false},
      {"503", "Classical 105", Kind::Music, "", "mp2", 0, 0, false, false, false},
  };
  std::vector<Channel> channels;
  std::vector<Kind> kinds;
  for (const auto& e : kDemo)
  {
    Channel c;
    c.number = e.number;
    c.name = e.name;
    c.id = MakeId(std::string("demo:") + e.number + ":" + e.name);
    c.radio = e.video[0] == '\0';
    c.videoCodec = e.video;
    c.audioCodec = e.audio;
    c.width = e.width;
    c.height = e.height;
    c.interlaced = e.interlaced;
    c.directPlayable = !e.tuner;
    // Profiles follow the codec; H.264 channels keep the Channel's own profile value.
    if (c.videoCodec == "mpeg2video")
      c.videoProfile = "Main";
    else if (c.videoCodec == "hevc")
    {
      c.videoProfile = "Main 10";
      c.videoBitDepth = 10;
      c.videoRangeType = "HDR10";
    }
    else if (c.radio)
      c.videoProfile.clear();
    // AC-3 channels are 5.1.
    if (c.audioCodec == "ac3")
      c.audioChannels = 6;
    if (e.logo)
      c.imageTag = MakeId("logo:" + c.id);
    c.isFavorite = c.number == "4.1" || c.number == "110";
    channels.push_back(c);
    kinds.push_back(e.kind);
  }
  server.SetChannels(channels);
  {
    // A fixed seed makes the demo guide's content repeat for the same Now().
    Random random(2024);
    std::time_t from = GuideStart(server.Now());
    std::time_t to = server.Now() + 2 * 86400;
    // The block ends the write lock before pick below, which takes a shared lock on the same mutex
    // and cannot get it while this thread holds the unique one.
    std::unique_lock<std::shared_mutex> lock(server.impl->dataMutex);
    server.impl->programs.Clear();
    GuideBuilder builder(server.impl->programs);
    for (size_t i = 0; i < channels.size(); ++i)
      builder.Generate(channels[i], kinds[i], from, to, random);
  }

  Library recordings;
  recordings.name = "Recordings";
  recordings.folders.push_back(
      {"/var/lib/jellyfin/data/livetv/recordings", 402653184000LL, 97710505984LL});
  Library movies;
  movies.name = "Movies";
  movies.folders.push_back({"/mnt/media/movies", 1836101525504LL, 6165852729344LL});
  server.SetLibraries({recordings, movies});

  User& demo = server.AddUser("demo", "demo");
  server.SetQuickConnectAutoApprove(demo.id, 3000);
  std::string demoId = demo.id;

  // Recordings and timers on programmes of this guide.
  server.SetDefaultPadding(60, 300);
  std::time_t now = server.Now();
  // An empty programId marks that nothing fitted.
  struct Pick
  {
    std::string channelId, programId, name;
    std::time_t start = 0, end = 0;
  };
  // The first programme of a channel that `fits` (last = the latest one).
  auto pick =
      [&](const char* number, bool last, const std::function<bool(const StoredProgram&)>& fits)
  {
    // Scans channels with the given number; with last false it keeps the first fitting programme,
    // with last true it overwrites on each fit and ends with the latest.
    Pick found;
    std::shared_lock<std::shared_mutex> lock(server.impl->dataMutex);
    for (const auto& channel : server.impl->channels)
    {
      if (channel.number != number)
        continue;
      auto list = server.impl->programs.byChannel.find(channel.id);
      // A channel with no guide list ends the search.
      if (list == server.impl->programs.byChannel.end())
        break;
      for (const auto& p : list->second)
      {
        if (!fits(p))
          continue;
        // Copies ids and name into found, so the result stays usable after the shared lock is
        // released.
        found = {channel.id, server.impl->programs.IdOf(p), server.impl->programs.Text(p.name),
                 static_cast<std::time_t>(p.start), static_cast<std::time_t>(p.end)};
        if (!last)
          break;
      }
    }
    return found;
  };
  auto schedule = [&](const Pick& p)
  {
    // No programme fitted: no timer is added and the caller gets an empty recording id.
    if (p.programId.empty())
      return std::string();
    Timer timer;
    timer.channelId = p.channelId;
    timer.programId = p.programId;
    timer.name = p.name;
    timer.start = p.start;
    timer.end = p.end;
    timer.prePaddingSeconds = 60;
    timer.postPaddingSeconds = 300;
    std::string timerId = server.AddTimer(timer);
    // Reads the recording id back from the server's timer list; it is empty when the timer has
    // none or is not found.
    for (const auto& t : server.Timers())
    {
      if (t.id == timerId)
        return t.recordingId; // set for a programme that has begun
    }
    return std::string();
  };
  // Being recorded now: the news on WNBC.
  schedule(
      pick("4.1", false, [&](const StoredProgram& p) { return p.start <= now && now < p.end; }));
  // A series episode watched a third of the way.
  std::string episode = schedule(pick("150", true,
                                      [&](const StoredProgram& p)
                                      { return p.parentIndexNumber >= 0 && p.end + 7200 < now; }));
  server.UpdateRecording(episode,
                         [&](Recording& r)
                         {
                           // Runtime includes padding: a 30-minute episode gives (1800 + 60 + 300)
                           // s, so playback sits 720 s in.
                           long long runtime =
                               (r.end - r.start + r.prePaddingSeconds + r.postPaddingSeconds) *
                               kTicksPerSecond;
                           r.userData[demoId].playbackPositionTicks = runtime / 3;
                           r.userData[demoId].lastPlayedDate = now - 3600;
                         });
  // A film with two commercial breaks.
  Pick film =
      pick("120", true,
           [&](const StoredProgram& p) { return (p.flags & kIsMovie) && p.end + 3 * 3600 < now; });
  std::string filmRecording = schedule(film);
  // Empty when no film on channel 120 ended over three hours ago, and then no segments are set.
  if (!filmRecording.empty())
  {
    // Adds the 60 + 300 s padding: a 90-minute film gives 5,760 s, with 180 s breaks starting at
    // 1,440 s and 3,840 s.
    long long length = (film.end - film.start + 360) * kTicksPerSecond;
    long long breakLength = 180 * kTicksPerSecond;
    server.SetMediaSegments(filmRecording,
                            {{"", "Commercial", length / 4, length / 4 + breakLength},
                             {"", "Commercial", length * 2 / 3, length * 2 / 3 + breakLength}});
  }
  // A documentary already watched.
  std::string documentary =
      schedule(pick("13.1", true, [&](const StoredProgram& p) { return p.end + 5 * 3600 < now; }));
  server.UpdateRecording(documentary,
                         [&](Recording& r)
                         {
                           // Marks the documentary fully watched by the demo user.
                           r.userData[demoId].played = true;
                           r.userData[demoId].playCount = 1;
                           r.userData[demoId].lastPlayedDate = now - 7200;
                         });
  // Scheduled: a film tonight, a match tomorrow.
  schedule(pick("121", false, [&](const StoredProgram& p) { return p.start > now + 2 * 3600; }));
  // The first programme on channel 110 starting more than a day from now.
  schedule(pick("110", false, [&](const StoredProgram& p) { return p.start > now + 86400; }));
  // A series rule for new episodes of a show.
  Pick drama = pick("151", false,
                    [&](const StoredProgram& p)
                    { return p.parentIndexNumber >= 0 && p.start > now + 3600; });
  // Only when channel 151 has a numbered episode starting over an hour from now.
  if (!drama.programId.empty())
  {
    SeriesTimer rule;
    rule.channelId = drama.channelId;
    rule.programId = drama.programId;
    rule.name = drama.name;
    rule.start = drama.start;
    rule.end = drama.end;
    rule.prePaddingSeconds = 60;
    rule.postPaddingSeconds = 300;
    rule.recordNewOnly = true;
    rule.recordAnyTime = false; // its usual slot only
    rule.keepUpTo = 5;
    server.AddSeriesTimer(rule);
  }
}

} // namespace jellyfin_sim
