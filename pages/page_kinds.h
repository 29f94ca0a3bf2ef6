// What a page is, for the program and for the companion tools alike: the kinds
// its response line can give, the labels of the rating line, the messages of the
// screens that end a run on a page, the text area and the polling interval of
// the widgets. RecordResponce (run/questionnaire.cpp) dispatches with these and
// the tools name, draw and check pages with them, so a label changed here shows
// in the program and in every tool at once. Start with the kind tests.
#pragma once
#include <cstdint>

// The kind characters, as ShowQText returns them (letters folded to upper case).
inline constexpr int kDisplayKind = 'D';
inline constexpr int kAgreementKind = 'A';
inline constexpr int kSatisfactionKind = 'S';

inline bool IsDisplayKind(int kind) { return kind == kDisplayKind; }
inline bool IsRatingKind(int kind) { return kind == kAgreementKind || kind == kSatisfactionKind; }
// A digit: a numeric page, whose bound begins at the kind character.
inline bool IsNumericKind(int kind) { return kind >= '0' && kind <= '9'; }
// The pages that append a record to the data file.
inline bool IsRecordingKind(int kind) { return IsRatingKind(kind) || IsNumericKind(kind); }

// The rating line's labels: the left end records 0, the right end 100000.
inline constexpr const char* kAgreeLabel = "AGREE";
inline constexpr const char* kDisagreeLabel = "DISAGREE";
inline constexpr const char* kSatisfiedLabel = "SATISFIED";
inline constexpr const char* kDissatisfiedLabel = "DISSATISFIED";
inline const char* LeftLabel(int kind) { return kind == kAgreementKind ? kAgreeLabel : kSatisfiedLabel; }
inline const char* RightLabel(int kind) { return kind == kAgreementKind ? kDisagreeLabel : kDissatisfiedLabel; }

// The screens that end a run on a page the question file got wrong, and the status.
inline constexpr const char* kUnknownKindMessage = "Unknown input type in question file.";
inline constexpr const char* kBadBoundMessage = "Invalid number range in question file.";
inline constexpr int kBadPageStatus = 200;

// Rows are drawn only while their y is above this: 25 rows with the 8-pixel font.
inline constexpr int16_t kTextAreaLimit = 400;
// Milliseconds between two looks at the mouse while a widget waits.
inline constexpr unsigned kPollInterval = 50;
