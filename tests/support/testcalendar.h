#pragma once

// The test user's calendar "Hinoteku" on a server, found and made as the
// set-up window does it.

#include <QString>
#include <QUrl>

#include <optional>

#include "caldavsync.h"
#include "support/radicale.h"

namespace hinoteku::test {

struct MadeCalendar {
  std::optional<QUrl> url;
  QString why;  // what failed, when url is empty
};

inline MadeCalendar makeTestCalendar(const QString& serverUrl) {
  const net::DavLogin login{kUser, kPassword, {}};
  const net::Discovery found = net::discoverCalendars(QUrl(serverUrl), login);
  if (!found.ok()) return {std::nullopt, found.error};
  MadeCalendar made;
  made.url = net::makeCalendar(found.home, QStringLiteral("Hinoteku"), login, made.why);
  return made;
}

}  // namespace hinoteku::test
