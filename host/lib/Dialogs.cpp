#include "Dialogs.h"

#include "HostLog.h"
#include "SecretsAudit.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace zelto::host
{

namespace
{

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int)
{
  g_interrupted = 1;
}

// While a dialog is open on the terminal, Ctrl-C cancels the dialog instead of ending the program.
class InterruptScope
{
public:
  InterruptScope()
  {
    g_interrupted = 0;
    struct sigaction action
    {
    };
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocked read returns with EINTR
    m_installed = ::sigaction(SIGINT, &action, &m_previous) == 0;
  }
  ~InterruptScope()
  {
    if (m_installed)
      ::sigaction(SIGINT, &m_previous, nullptr);
    g_interrupted = 0;
  }
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

private:
  struct sigaction m_previous
  {
  };
  bool m_installed = false;
};

// Terminal mode changes, undone on destruction.
class TerminalMode
{
public:
  // echo: show typed characters; lineMode: read whole lines (canonical mode).
  TerminalMode(bool echo, bool lineMode)
  {
    if (::tcgetattr(STDIN_FILENO, &m_saved) != 0)
      return;
    m_active = true;
    termios changed = m_saved;
    if (!echo)
      changed.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (!lineMode)
    {
      changed.c_lflag &= ~static_cast<tcflag_t>(ICANON);
      changed.c_cc[VMIN] = 0;
      changed.c_cc[VTIME] = 0;
    }
    ::tcsetattr(STDIN_FILENO, TCSANOW, &changed);
  }
  ~TerminalMode()
  {
    if (m_active)
      ::tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
  }
  TerminalMode(const TerminalMode&) = delete;
  TerminalMode& operator=(const TerminalMode&) = delete;

private:
  termios m_saved{};
  bool m_active = false;
};

// Reads one line from stdin; false on Ctrl-C, end of input or an error.
bool ReadLine(std::string& line)
{
  line.clear();
  while (true)
  {
    if (g_interrupted)
      return false;
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&fd, 1, 100);
    if (ready < 0 && errno != EINTR)
      return false;
    if (ready <= 0)
      continue;
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    if (c == '\n')
      return true;
    if (c != '\r')
      line += c;
  }
}

std::string Lower(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool IsNumber(const std::string& text)
{
  return !text.empty() && text.size() < 9 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

} // namespace

struct Dialogs::Progress
{
  std::string heading;
  std::string lines[3];
  bool canCancel = false;
  bool progressBar = false;
  int percentage = 0;
  bool open = false;
  bool cancelled = false;
  int cancelAfterChecks = -1; // checks left before a scripted cancel; -1 none
  size_t record = 0;          // index into m_shown once open
  bool hasRecord = false;
  // Terminal state while open interactively.
  std::unique_ptr<InterruptScope> interrupt;
  std::unique_ptr<TerminalMode> terminal;
  bool draw = false;  // show the bar on stderr
  bool shown = false; // heading and lines printed on stderr
  int drawnPercentage = -1;
};

const char* DialogKindName(DialogKind kind)
{
  switch (kind)
  {
  case DialogKind::Keyboard:
    return "keyboard";
  case DialogKind::Select:
    return "select";
  case DialogKind::Progress:
    return "progress";
  }
  return "dialog";
}

Dialogs::Dialogs() = default;

Dialogs::~Dialogs() = default;

void Dialogs::SetAnswers(std::vector<std::string> answers)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  m_answers.assign(answers.begin(), answers.end());
}

void Dialogs::AddAnswer(const std::string& answer)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  m_answers.push_back(answer);
}

size_t Dialogs::RemainingAnswers() const
{
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_answers.size();
}

void Dialogs::SetInteractive(bool interactive)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  m_interactive = interactive;
}

void Dialogs::SetEcho(bool echo, bool progressBar)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  m_echo = echo;
  m_echoBar = progressBar;
}

bool Dialogs::Interactive() const
{
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_interactive;
}

bool Dialogs::NextAnswer(std::string& answer)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_answers.empty())
    return false;
  answer = m_answers.front();
  m_answers.pop_front();
  return true;
}

void Dialogs::Warn(const std::string& message) const
{
  if (m_log)
    m_log->Write(LogLevel::Warning, "Dialogs: " + message);
}

bool Dialogs::Keyboard(const std::string& textIn, const std::string& heading, bool allowEmptyResult,
                       bool hiddenInput, std::string& text)
{
  // A hidden entry shows its preset text masked: only the heading is seen then.
  AuditSeen("keyboard dialog", hiddenInput ? heading : heading + "\n" + textIn);
  DialogRecord record;
  record.kind = DialogKind::Keyboard;
  record.heading = heading;
  record.hidden = hiddenInput;
  record.allowEmpty = allowEmptyResult;

  bool confirmed = false;
  std::string entry;
  if (Interactive())
  {
    if (!TerminalKeyboard(heading, hiddenInput, confirmed, entry))
      confirmed = false;
  }
  else if (NextAnswer(entry))
  {
    confirmed = entry != kCancel;
  }
  else
  {
    Warn(std::string("no scripted answer left for the keyboard dialog '") + heading +
         "': cancelled");
  }
  if (confirmed && entry.empty() && !allowEmptyResult)
    confirmed = false; // Kodi's keyboard does not confirm an empty entry unless allowed
  (void)textIn;

  record.confirmed = confirmed;
  record.cancelled = !confirmed;
  if (confirmed && !hiddenInput)
    record.text = entry;
  bool echo = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    echo = m_echo && !m_interactive;
  }
  if (echo)
    std::fprintf(stderr, "%s: %s\n", heading.c_str(),
                 !confirmed    ? "(cancelled)"
                 : hiddenInput ? "********"
                               : entry.c_str());
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shown.push_back(record);
  }
  m_changed.notify_all();
  if (confirmed)
    text = entry;
  return confirmed;
}

int Dialogs::Select(const std::string& heading, const std::vector<std::string>& entries,
                    int preselect)
{
  std::string seen = heading;
  for (const auto& entry : entries)
    seen += "\n" + entry;
  AuditSeen("select dialog", seen);
  DialogRecord record;
  record.kind = DialogKind::Select;
  record.heading = heading;
  record.entries = entries;
  record.preselect = preselect;

  int chosen = -1;
  if (Interactive())
  {
    chosen = TerminalSelect(heading, entries, preselect);
  }
  else
  {
    std::string answer;
    if (!NextAnswer(answer))
    {
      Warn("no scripted answer left for the select dialog '" + heading + "': cancelled");
    }
    else if (answer != kCancel)
    {
      if (IsNumber(answer))
      {
        const long number = std::strtol(answer.c_str(), nullptr, 10);
        if (number >= 1 && number <= static_cast<long>(entries.size()))
          chosen = static_cast<int>(number - 1);
      }
      for (size_t i = 0; chosen < 0 && i < entries.size(); ++i)
        if (entries[i] == answer)
          chosen = static_cast<int>(i);
      for (size_t i = 0; chosen < 0 && i < entries.size(); ++i)
        if (Lower(entries[i]) == Lower(answer))
          chosen = static_cast<int>(i);
      if (chosen < 0 && !answer.empty())
      {
        int match = -1;
        int matches = 0;
        for (size_t i = 0; i < entries.size(); ++i)
          if (Lower(entries[i]).find(Lower(answer)) != std::string::npos)
          {
            match = static_cast<int>(i);
            ++matches;
          }
        if (matches == 1)
          chosen = match;
      }
      if (chosen < 0)
        Warn("the scripted answer '" + answer + "' matches no entry of the select dialog '" +
             heading + "': cancelled");
    }
  }
  record.selected = chosen;
  record.confirmed = chosen >= 0;
  record.cancelled = chosen < 0;
  bool echo = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    echo = m_echo && !m_interactive;
  }
  if (echo)
  {
    std::fprintf(stderr, "%s\n", heading.c_str());
    for (size_t i = 0; i < entries.size(); ++i)
      std::fprintf(stderr, "  %zu) %s\n", i + 1, entries[i].c_str());
    if (chosen >= 0)
      std::fprintf(stderr, "Choice: %d (%s)\n", chosen + 1, entries[chosen].c_str());
    else
      std::fprintf(stderr, "Choice: (cancelled)\n");
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shown.push_back(record);
  }
  m_changed.notify_all();
  return chosen;
}

bool Dialogs::TerminalKeyboard(const std::string& heading, bool hidden, bool& confirmed,
                               std::string& text)
{
  InterruptScope interrupt;
  std::fprintf(stderr, "%s%s: ", heading.c_str(), hidden ? " (hidden)" : "");
  std::fflush(stderr);
  bool ok = false;
  {
    TerminalMode mode(!hidden, true);
    ok = ReadLine(text);
  }
  if (hidden || !ok)
    std::fputc('\n', stderr);
  if (!ok)
    std::fprintf(stderr, "(cancelled)\n");
  confirmed = ok;
  return ok;
}

int Dialogs::TerminalSelect(const std::string& heading, const std::vector<std::string>& entries,
                            int preselect)
{
  InterruptScope interrupt;
  std::fprintf(stderr, "%s\n", heading.c_str());
  for (size_t i = 0; i < entries.size(); ++i)
    std::fprintf(stderr, "  %zu) %s\n", i + 1, entries[i].c_str());
  while (true)
  {
    // Kodi applies a preselection only when it is above 0.
    if (preselect > 0 && preselect < static_cast<int>(entries.size()))
      std::fprintf(stderr, "Choose 1-%zu [%d], q to cancel: ", entries.size(), preselect + 1);
    else
      std::fprintf(stderr, "Choose 1-%zu, q to cancel: ", entries.size());
    std::fflush(stderr);
    std::string line;
    if (!ReadLine(line))
    {
      std::fprintf(stderr, "\n(cancelled)\n");
      return -1;
    }
    if (line == "q" || line == "Q")
      return -1;
    if (line.empty() && preselect > 0 && preselect < static_cast<int>(entries.size()))
      return preselect;
    if (IsNumber(line))
    {
      const long number = std::strtol(line.c_str(), nullptr, 10);
      if (number >= 1 && number <= static_cast<long>(entries.size()))
        return static_cast<int>(number - 1);
    }
    std::fprintf(stderr, "Please enter a number between 1 and %zu.\n", entries.size());
  }
}

void* Dialogs::NewProgress()
{
  std::lock_guard<std::mutex> lock(m_mutex);
  m_progress.push_back(std::make_unique<Progress>());
  return m_progress.back().get();
}

Dialogs::Progress* Dialogs::Find(void* handle)
{
  for (auto& progress : m_progress)
    if (progress.get() == handle)
      return progress.get();
  return nullptr;
}

void Dialogs::Update(Progress& progress, const std::function<void(DialogRecord&)>& change)
{
  if (progress.hasRecord && progress.record < m_shown.size())
    change(m_shown[progress.record]);
}

void Dialogs::Redraw(Progress& progress)
{
  if (!progress.draw || !progress.open)
    return;
  if (progress.drawnPercentage == progress.percentage)
    return;
  progress.drawnPercentage = progress.percentage;
  const int width = 30;
  const int clamped = std::clamp(progress.percentage, 0, 100);
  const int filled = clamped * width / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(width - filled), '-');
  std::fprintf(stderr, "\r  [%s] %3d%%%s", bar.c_str(), clamped,
               progress.canCancel ? "  (q or Ctrl-C cancels)" : "");
  std::fflush(stderr);
}

void Dialogs::DeleteProgress(void* handle)
{
  std::unique_ptr<Progress> removed;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_progress.begin(), m_progress.end(),
                           [&](const auto& p) { return p.get() == handle; });
    if (it == m_progress.end())
      return;
    Update(**it, [](DialogRecord& record) { record.closed = true; });
    removed = std::move(*it);
    m_progress.erase(it);
  }
  if (removed->draw)
    std::fputc('\n', stderr);
  if (removed->shown)
    std::fprintf(stderr, "%s\n", removed->cancelled ? "(cancelled)" : "(closed)");
  // Restores the terminal and the previous Ctrl-C handling.
  removed.reset();
  m_changed.notify_all();
}

void Dialogs::OpenProgress(void* handle)
{
  bool interactive = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    Progress* progress = Find(handle);
    if (!progress || progress->open)
      return;
    progress->open = true;
    interactive = m_interactive;
    DialogRecord record;
    record.kind = DialogKind::Progress;
    record.heading = progress->heading;
    record.lines.assign(std::begin(progress->lines), std::end(progress->lines));
    record.canCancel = progress->canCancel;
    record.progressBar = progress->progressBar;
    record.percentage = progress->percentage;
    progress->record = m_shown.size();
    progress->hasRecord = true;
    m_shown.push_back(record);
    if (!interactive && !m_answers.empty())
    {
      const std::string& next = m_answers.front();
      if (next == kCancel)
      {
        progress->cancelAfterChecks = 0;
        m_answers.pop_front();
      }
      else if (next.rfind("<cancel-after ", 0) == 0 && next.back() == '>')
      {
        progress->cancelAfterChecks =
            std::max(0, std::atoi(next.substr(14, next.size() - 15).c_str()));
        m_answers.pop_front();
      }
      else if (next == "<continue>")
      {
        m_answers.pop_front();
      }
    }
    if (interactive || m_echo)
    {
      std::fprintf(stderr, "%s\n", progress->heading.c_str());
      for (const auto& line : progress->lines)
        if (!line.empty())
          std::fprintf(stderr, "  %s\n", line.c_str());
      progress->shown = true;
      progress->draw = interactive || m_echoBar;
    }
    if (interactive)
    {
      progress->interrupt = std::make_unique<InterruptScope>();
      progress->terminal = std::make_unique<TerminalMode>(false, false);
    }
    Redraw(*progress);
  }
  m_changed.notify_all();
}

void Dialogs::SetProgressHeading(void* handle, const std::string& heading)
{
  AuditSeen("progress dialog heading", heading);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (Progress* progress = Find(handle))
  {
    progress->heading = heading;
    Update(*progress, [&](DialogRecord& record) { record.heading = heading; });
  }
}

void Dialogs::SetProgressLine(void* handle, unsigned int line, const std::string& text)
{
  if (line > 2)
    return;
  AuditSeen("progress dialog line", text);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (Progress* progress = Find(handle))
  {
    const bool changed = progress->lines[line] != text;
    progress->lines[line] = text;
    Update(*progress, [&](DialogRecord& record) { record.lines[line] = text; });
    if (changed && progress->shown && progress->open)
    {
      std::fprintf(stderr, "%s  %s\n", progress->draw ? "\r\033[K" : "", text.c_str());
      progress->drawnPercentage = -1;
      Redraw(*progress);
    }
  }
}

void Dialogs::SetProgressCanCancel(void* handle, bool canCancel)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  if (Progress* progress = Find(handle))
  {
    progress->canCancel = canCancel;
    Update(*progress, [&](DialogRecord& record) { record.canCancel = canCancel; });
  }
}

bool Dialogs::IsProgressCanceled(void* handle)
{
  bool cancelledNow = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    Progress* progress = Find(handle);
    if (!progress)
      return false;
    if (!progress->cancelled && progress->cancelAfterChecks >= 0)
    {
      if (progress->cancelAfterChecks == 0)
        progress->cancelled = cancelledNow = true;
      else
        --progress->cancelAfterChecks;
    }
    if (!progress->cancelled && progress->terminal)
    {
      char c = 0;
      while (::read(STDIN_FILENO, &c, 1) == 1)
        if (c == 'q' || c == 'Q' || c == 27)
          progress->cancelled = cancelledNow = true;
      if (g_interrupted)
        progress->cancelled = cancelledNow = true;
    }
    if (cancelledNow)
      Update(*progress, [](DialogRecord& record) { record.cancelled = true; });
    if (!progress->cancelled)
      return false;
  }
  if (cancelledNow)
    m_changed.notify_all();
  return true;
}

void Dialogs::CancelOpenProgress()
{
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& progress : m_progress)
      if (progress->open && !progress->cancelled)
      {
        progress->cancelled = true;
        Update(*progress, [](DialogRecord& record) { record.cancelled = true; });
      }
  }
  m_changed.notify_all();
}

void Dialogs::SetProgressPercentage(void* handle, int percentage)
{
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Progress* progress = Find(handle))
    {
      progress->percentage = percentage;
      Update(*progress,
             [&](DialogRecord& record)
             {
               record.percentage = percentage;
               ++record.percentageUpdates;
             });
      Redraw(*progress);
    }
  }
  m_changed.notify_all();
}

int Dialogs::GetProgressPercentage(void* handle)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  Progress* progress = Find(handle);
  return progress ? progress->percentage : 0;
}

void Dialogs::ShowProgressBar(void* handle, bool show)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  if (Progress* progress = Find(handle))
  {
    progress->progressBar = show;
    Update(*progress, [&](DialogRecord& record) { record.progressBar = show; });
  }
}

std::vector<DialogRecord> Dialogs::Shown() const
{
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_shown;
}

void Dialogs::ClearShown()
{
  std::lock_guard<std::mutex> lock(m_mutex);
  m_shown.clear();
  for (auto& progress : m_progress)
    progress->hasRecord = false;
}

bool Dialogs::WaitForShown(DialogKind kind, size_t count, std::chrono::milliseconds timeout) const
{
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, timeout,
                            [&]
                            {
                              return static_cast<size_t>(std::count_if(
                                         m_shown.begin(), m_shown.end(),
                                         [&](const auto& r) { return r.kind == kind; })) >= count;
                            });
}

bool Dialogs::WaitForProgressUpdates(int updates, std::chrono::milliseconds timeout) const
{
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, timeout,
                            [&]
                            {
                              for (auto it = m_shown.rbegin(); it != m_shown.rend(); ++it)
                                if (it->kind == DialogKind::Progress)
                                  return it->percentageUpdates >= updates;
                              return false;
                            });
}

} // namespace zelto::host
