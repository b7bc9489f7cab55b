#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hinoteku {

class Database;
struct SearchHit;

// The full-text index of the search: every row's text and notes, folded as
// the search folds them (searchFolded), cut into pairs of neighbouring
// characters, in an FTS4 table of the engine (hinoteku_search).
//
// Each character is written as four letters and digits (base 36 of its code
// point), a pair as eight, so that the engine's plain tokenizer keeps every
// pair as one term in any script; a character that ends a run (before a
// space or at the end of the text) gets a pair of its own with "zzzz", so
// that every character begins some term. A word of two or more characters
// is then the phrase of its pairs, which holds exactly where the word is in
// one run, and a word of one character is the terms that begin with it.
//
// A row's document number sorts as the list does: the date, the start time
// and the ID packed into one number, so the engine hands the newest hits out
// first and the hits' dates and times come with the numbers, without a read
// of the rows. A row whose date or time is no plain "YYYYMMDD" and "HHMM"
// (or whose ID is too large) is numbered by its ID alone, below every packed
// number, and sorted after a read.
//
// Changes by any program reach the index through triggers in plain SQL that
// queue the ID and the former date, time, text and notes of each changed
// row in hinoteku_search_queue; the book brings the queue into the index
// before it searches (catchUpSearchIndex), and makes the whole index then
// when it was never made.

// The index's terms of one folded text and folded notes, separated by spaces.
std::string searchDocument(std::string_view foldedText, std::string_view foldedNotes);

// The engine's query for folded words (searchWords): every word must be in
// the row; nothing when there are no words.
std::optional<std::string> searchMatch(const std::vector<std::string>& words);

// A row's document number.
std::int64_t searchDocid(std::string_view date, std::string_view start, std::int64_t id);

// Whether a document number was packed from a date, a time and an ID, and
// what they were.
struct PackedKey {
  std::string date;
  std::string start;
  std::int64_t id = 0;
};
std::optional<PackedKey> unpackDocid(std::int64_t docid);

// The tables, the triggers and the empty index (a migration step). The index
// is made on the first search.
void createSearchIndex(Database& db);

// Makes the index where it was never made, or brings the changes queued
// since into it, in one transaction. False, with nothing changed, where the
// index cannot be used (a book without it, opened read-only); throws DbError
// when the file fails.
bool catchUpSearchIndex(Database& db);

// The rows whose text or notes hold every word, newest first, at most limit,
// read from the index; catches it up first. Nothing where the index cannot
// be used, for the caller to scan instead.
std::optional<std::vector<SearchHit>> searchIndexed(Database& db, const std::vector<std::string>& words,
                                                    std::size_t limit);

}  // namespace hinoteku
