#pragma once

#include <QString>

namespace Platform {

// The computer's name as the desktop shows it: the pretty host name where one is set
// (hostnamed, else /etc/machine-info), else the host name. Empty when there is none.
QString computerName();

// The pretty name in a machine-info file's text ("PRETTY_HOSTNAME=…", shell-quoted).
QString prettyHostnameFromMachineInfo(const QByteArray &contents);

} // namespace Platform
