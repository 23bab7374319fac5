#include "Session.h"

#include <algorithm>

namespace zelto::pvrhost
{

// --- connection --------------------------------------------------------------------------------

int Session::WaitForConnection(std::chrono::seconds timeout, const std::string& what)
{
  auto& pvr = m_host->Pvr();
  const auto address = m_host->GetSettings().ValueText("jellyfinServerAddress");
  if (address && address->empty())
    return pvr.ConnectionState(); // nothing to check without a server address
  ProgressLine line(m_stderrIsTerminal, what);
  return pvr.WaitForSettledState(timeout);
}

int Session::WaitForLineup()
{
  const int state = WaitForConnection(std::chrono::seconds(120), "Connecting and loading channels");
  if (state == PVR_CONNECTION_STATE_CONNECTED)
  {
    ProgressLine line(m_stderrIsTerminal, "Loading channels");
    m_host->Pvr().WaitForIdle(std::chrono::seconds(60));
  }
  return state;
}

Json::Value Session::StatusSection(int state)
{
  auto& settings = m_host->GetSettings();
  Json::Value status(Json::objectValue);
  status["state"] = host::ConnectionStateName(state);
  const auto history = m_host->Pvr().ConnectionHistory();
  status["connectionString"] = history.empty() ? "" : history.back().connectionString;
  status["message"] = history.empty() ? "" : history.back().message;
  status["serverName"] = settings.ValueText("jellyfinServerName").value_or("");
  status["user"] = settings.ValueText("jellyfinDisplayUsername").value_or("");
  status["loggedIn"] = settings.ValueText("isLoggedIn").value_or("") == "true";
  Json::Value reports(Json::arrayValue);
  for (const auto& report : history)
  {
    Json::Value r(Json::objectValue);
    r["state"] = host::ConnectionStateName(report.state);
    r["connectionString"] = report.connectionString;
    r["message"] = report.message;
    r["time"] = static_cast<Json::Int64>(std::chrono::system_clock::to_time_t(report.when));
    reports.append(r);
  }
  status["history"] = reports;
  return status;
}

void Session::PrintStatus(const Json::Value& status)
{
  std::string text;
  text += "State:       " + status["state"].asString() + "\n";
  text += "Server:      " + status["connectionString"].asString();
  if (!status["serverName"].asString().empty())
    text += " (" + status["serverName"].asString() + ")";
  text += "\n";
  text += "User:        " +
          (status["user"].asString().empty() ? std::string("-") : status["user"].asString()) +
          (status["loggedIn"].asBool() ? " (logged in)" : " (not logged in)") + "\n";
  if (!status["message"].asString().empty())
    text += "Message:     " + status["message"].asString() + "\n";
  Out(text);
}

int Session::Status()
{
  int timeoutSecs = 10;
  std::string ignored;
  m_host->GetSettings().GetInt("connectionchecktimeout", timeoutSecs, ignored);
  const int state = WaitForConnection(std::chrono::seconds(std::max(1, timeoutSecs) + 15),
                                      "Checking the connection");
  Json::Value document = StatusSection(state);
  auto printText = [&]() { PrintStatus(document); };
  return Emit(document, PVR_ERROR_NO_ERROR, printText);
}

int Session::DriveSpace()
{
  int timeoutSecs = 10;
  std::string ignored;
  m_host->GetSettings().GetInt("connectionchecktimeout", timeoutSecs, ignored);
  WaitForConnection(std::chrono::seconds(std::max(1, timeoutSecs) + 15), "Checking the connection");
  uint64_t total = 0;
  uint64_t used = 0;
  const PVR_ERROR result = m_host->Pvr().GetDriveSpace(total, used);
  Json::Value document(Json::objectValue);
  document["totalKiB"] = static_cast<Json::UInt64>(total);
  document["usedKiB"] = static_cast<Json::UInt64>(used);
  auto printText = [&]()
  {
    if (result != PVR_ERROR_NO_ERROR)
      Out(std::string("drive space: ") + host::PvrErrorName(result) + "\n");
    else
      Out("Total: " + std::to_string(total) + " KiB\nUsed:  " + std::to_string(used) +
          " KiB\nFree:  " + std::to_string(total >= used ? total - used : 0) + " KiB\n");
  };
  return Emit(document, result, printText);
}

} // namespace zelto::pvrhost
