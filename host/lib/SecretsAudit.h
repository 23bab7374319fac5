// Audit trail for the secrets scan of the test run. When ZELTO_SECRETS_AUDIT_DIR names a folder,
// everything a user or a log reader could see (log lines of every level, notifications, dialog
// texts, files the add-on writes, pvrhost's printed output) is appended to
// <folder>/seen-<pid>.txt, one record a line: "<what>\t<text>" with newlines, tabs and
// backslashes escaped. tests/audit/scan_secrets.py later looks for the secrets the simulated
// server recorded in the same folder. Without the variable every call is a no-op.
#pragma once

#include <string>

namespace zelto::host
{

bool SecretsAuditEnabled();
void AuditSeen(const std::string& what, const std::string& text);

} // namespace zelto::host
