#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace hinoteku {

// Who the window is to the server while it sets up: the address, the user,
// the password and the certificate the person trusts beyond the system's
// (its SHA-256 in hex; empty for none).
struct SyncLogin {
  QString server;
  QString user;
  QString password;
  QString certificatePin;
};

// A calendar of the server that holds events.
struct SyncCalendar {
  QString url;
  QString name;
  bool operator==(const SyncCalendar&) const = default;
};

// What a question to the server found. error is why it failed (Japanese),
// empty on success; untrustedCertificate the SHA-256 of a certificate that
// no authority vouches for and that is not pinned, for the person to confirm.
struct SyncDiscovery {
  std::vector<SyncCalendar> calendars;
  QString home;  // where a new calendar is made; empty when none was found
  QString error;
  QString untrustedCertificate;
};

struct SyncMade {
  std::optional<SyncCalendar> calendar;
  QString error;
  QString untrustedCertificate;
};

// What one sync did: its summary for a person (Japanese) and whether it
// wrote any row of the book.
struct SyncOutcome {
  bool ok = false;
  bool changedRows = false;
  QString summary;
  QString untrustedCertificate;
};

// The account the book keeps. The password stays in here, on its way to a
// login; nothing shows it.
struct SyncAccountData {
  QString server;
  QString user;
  QString password;
  QString calendarUrl;
  QString calendarName;
  QString certificatePin;
};

// Overwrites a secret's characters before it is let go (this copy's; a
// shared one is left to its other holders).
inline void wipeSecret(QString& text) {
  if (!text.isDetached()) {
    text.clear();
    return;
  }
  text.fill(QChar(u'\0'));
  text.clear();
}

// The server behind the window's sync. account() and store() work on the
// window's own book, on the window's thread, and throw DbError when it
// fails; the others ask the server and block, and run on a worker thread,
// each on connections of its own (sync() opens a book of its own).
class SyncService {
 public:
  virtual ~SyncService() = default;

  virtual std::optional<SyncAccountData> account() = 0;
  // Stores the account in place of any before; a calendar other than the
  // stored one starts over (its links go, every entry stays).
  virtual void store(const SyncAccountData& account) = 0;

  virtual SyncDiscovery discover(const SyncLogin& login) = 0;
  virtual SyncMade makeCalendar(const QString& home, const QString& name,
                                const SyncLogin& login) = 0;
  virtual SyncOutcome sync() = 0;
};

}  // namespace hinoteku
