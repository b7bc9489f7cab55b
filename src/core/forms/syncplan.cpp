/*
 * Works out the timing and the wording of syncing from the values it is handed, and keeps no state
 * between calls. One part turns what is known of past syncs and saves into the next start time or
 * caption text. The other checks the set-up fields and words the certificate question, which shows
 * the fingerprint as fingerprintText lays it out.
 */
#include "forms/syncplan.h"

#include <algorithm>
#include <cctype>

namespace hinoteku {

std::string syncCaption(std::string_view title, SyncState state) {
  std::string caption(title);
  switch (state) {
    case SyncState::Running: caption += "（同期中）"; break;
    case SyncState::Failed: caption += "（同期失敗）"; break;
    case SyncState::Off:
    case SyncState::Idle: break;
  }
  return caption;
}

std::optional<SyncTimes::Time> nextSyncAt(const SyncTimes& times, const SyncPauses& pauses) {
  // Comes first, so even a sync that was asked for waits while one runs.
  if (!times.configured || times.running) return std::nullopt;
  // Steady time has no meaningful zero: "now" is the earliest time there is.
  if (times.asked || !times.lastEnded) return SyncTimes::Time::min();
  SyncTimes::Time next = *times.lastEnded + pauses.every;
  if (times.lastSave) {
    SyncTimes::Time afterSaves = *times.lastSave + pauses.afterSave;
    if (times.firstSave) afterSaves = std::min(afterSaves, *times.firstSave + pauses.saveAtMost);
    // With the default pauses, saves at 100 s and 155 s after the last sync give min(165, 160) =
    // 160 s; the minimum lets saves only bring the sync forward.
    next = std::min(next, afterSaves);
  }
  return next;
}

SyncSetupProblem syncSetupProblem(const SyncSetupFields& fields, bool needsCalendar) {
  const auto blank = [](const std::string& s) {
    // True for an empty string too. The unsigned char matters: isspace is undefined for negative
    // values, which UTF-8 bytes can be.
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
  };
  if (blank(fields.server)) return {SyncField::Server, "サーバーのアドレスを入力してください。"};
  if (blank(fields.user)) return {SyncField::User, "ユーザー名を入力してください。"};
  if (!fields.passwordTyped && !fields.passwordStored) {
    return {SyncField::Password, "パスワードを入力してください。"};
  }
  if (needsCalendar && !fields.calendarChosen) {
    return {SyncField::Calendar,
            "同期するカレンダーを選んでください（「カレンダーを探す」で一覧が出ます）。"};
  }
  return {};
}

std::string fingerprintText(std::string_view hex) {
  std::string digits;
  for (char c : hex) {
    if (c == ':') continue;
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return std::string(hex);
    digits += char(std::toupper(static_cast<unsigned char>(c)));
  }
  if (digits.size() != 64) return std::string(hex);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    // i counts digits, so the line breaks at i = 32, after sixteen pairs.
    if (i > 0) text += i % 32 == 0 ? '\n' : ':';
    text += digits.substr(i, 2);
  }
  return text;
}

std::string certificateQuestion(std::string_view server, std::string_view hex) {
  return "サーバー「" + std::string(server) +
         "」の証明書は、信頼できる認証局の署名がありません（自己署名の証明書など）。\n\n"
         "証明書の SHA-256 指紋:\n" +
         fingerprintText(hex) +
         "\n\nサーバーの管理者に確かめた指紋とすべて同じときだけ「はい」を押してください。"
         "この証明書を信頼して、このサーバーに接続しますか？";
}

}  // namespace hinoteku
