// Function_Date: splitting, building, shifting, comparing and printing dates for scripts.
#include "library/Function_Date.h"

#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string>

#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"

namespace {

using builtins::SetReal;

// Date_Split and Date_Build both read this one flag, so a date is taken apart and put together by
// the same rule. The conversions between date values and seconds ignore it.
bool g_utc = false;  // main thread only: the time-zone setting, local at start

constexpr int32_t kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Century years are leap only when divisible by 400: 2000 is, 2100 is not.
bool IsLeapYear(int32_t year) { return year % 4 == 0 && (year % 400 == 0 || year % 100 != 0); }
// The month counts from 0, as in tm_mon. A month outside 0-11 takes January's 31, which keeps the
// index inside the table.
int32_t DaysInMonth(int32_t year, int32_t month0) {
  return month0 == 1 && IsLeapYear(year) ? 29 : kDaysInMonth[month0 < 0 || month0 > 11 ? 0 : month0];
}

// Seconds from 1 January 00:00 to the given fields (month 1-12), in 32-bit integers; 0 for a
// negative year.
int32_t SecondsIntoYear(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second) {
  if (year < 0) return 0;
  int32_t days = 0;
  // Adds up the whole months before the given one: for March 2024 that is 31 + 29 = 60 days.
  for (int32_t m = 0; m < month - 1 && m < 12; ++m) days += DaysInMonth(year, m);
  // Days count from 1, so the first of a month adds nothing: 1 March 2024 00:00 gives (60 + 1 - 1)
  // * 86400 = 5184000.
  return (days + day - 1) * 86400 + hour * 3600 + minute * 60 + second;
}

#define DATE_BUILTIN(name) void name(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)

// Shared first step of the builtins that need calendar fields: argument to date value, to seconds,
// to fields. On false the fields must not be read, and each caller supplies its own failure
// result.
bool SplitArg(RValue* args, int32_t index, struct tm* fields) {
  return Date_Split(Date_ToSeconds(Code_GetArgReal(args, index)), fields);
}

DATE_BUILTIN(F_DateCurrentDatetime) { SetReal(result, Date_FromSeconds(static_cast<int64_t>(std::time(nullptr)))); }

DATE_BUILTIN(F_DateCreateDatetime) {
  struct tm fields = {};
  const int32_t year = Code_GetArgInt32(args, 0);
  // tm_year counts from 1900. An earlier year is held at 1900, which with ordinary month and day
  // numbers still lies before 1970 and so ends in the failure below.
  fields.tm_year = year - 1900 < 0 ? 0 : year - 1900;
  fields.tm_mon = Code_GetArgInt32(args, 1) - 1;
  fields.tm_mday = Code_GetArgInt32(args, 2);
  fields.tm_hour = Code_GetArgInt32(args, 3);
  fields.tm_min = Code_GetArgInt32(args, 4);
  fields.tm_sec = Code_GetArgInt32(args, 5);
  // A negative flag makes mktime work out daylight time itself. The 0 left by the initializer
  // would declare standard time and move summer dates by an hour.
  fields.tm_isdst = -1;
  // Out-of-range fields are carried over, not refused: 31 April becomes 1 May. Scripts that want
  // such input rejected have date_valid_datetime.
  const int64_t t = Date_Build(&fields);
  if (t == -1) {
    SetReal(result, -1.0);
    Code_ReportError("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
    return;
  }
  SetReal(result, Date_FromSeconds(t));
}

DATE_BUILTIN(F_DateValidDatetime) {
  const int32_t year = Code_GetArgInt32(args, 0), month = Code_GetArgInt32(args, 1), day = Code_GetArgInt32(args, 2);
  const int32_t hour = Code_GetArgInt32(args, 3), minute = Code_GetArgInt32(args, 4), second = Code_GetArgInt32(args, 5);
  // The month range is tested before DaysInMonth is asked, because that function answers 31 for a
  // month it does not know. The test is on calendar numbers alone, and the time-zone setting plays
  // no part.
  const bool valid = year >= 1970 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month - 1) &&
                     hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
  SetReal(result, valid ? 1.0 : 0.0);
}

// date_inc_*: one field of the split date moved by n (times a factor), then built again.
void Increment(RValue* result, RValue* args, int tm::*field, int32_t factor) {
  struct tm fields;
  if (!SplitArg(args, 0, &fields)) {
    SetReal(result, -1.0);
    return;
  }
  // The field may leave its normal range here, and Date_Build carries the excess: 31 January plus
  // one month is 31 February, which becomes 3 March, or 2 March in a leap year. A negative count
  // moves back.
  fields.*field += Code_GetArgInt32(args, 1) * factor;
  // The split filled in the old date's daylight flag. The new date may lie across a clock change,
  // so the flag is cleared to be decided again, and a day step keeps the same local hour.
  fields.tm_isdst = -1;
  const int64_t t = Date_Build(&fields);
  SetReal(result, t == -1 ? -1.0 : Date_FromSeconds(t));
}
DATE_BUILTIN(F_DateIncYear) { Increment(result, args, &tm::tm_year, 1); }
DATE_BUILTIN(F_DateIncMonth) { Increment(result, args, &tm::tm_mon, 1); }
// struct tm has no week field, so weeks move the day of the month: 2 weeks add 14.
DATE_BUILTIN(F_DateIncWeek) { Increment(result, args, &tm::tm_mday, 7); }
DATE_BUILTIN(F_DateIncDay) { Increment(result, args, &tm::tm_mday, 1); }
DATE_BUILTIN(F_DateIncHour) { Increment(result, args, &tm::tm_hour, 1); }
DATE_BUILTIN(F_DateIncMinute) { Increment(result, args, &tm::tm_min, 1); }
DATE_BUILTIN(F_DateIncSecond) { Increment(result, args, &tm::tm_sec, 1); }

// date_get_*: one value of the split date, or the row's failure value.
template <class Get>
void GetField(RValue* result, RValue* args, double failure, Get get) {
  struct tm fields;
  // The getter runs only after a successful split, since the fields are not filled otherwise.
  SetReal(result, SplitArg(args, 0, &fields) ? static_cast<double>(get(fields)) : failure);
}
// The day is passed one too high to cancel the subtraction in SecondsIntoYear, so 1 January gives
// 1 and not 0. The integer division drops the time of day.
int32_t DayOfYear(const struct tm& f) {
  return SecondsIntoYear(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday + 1, f.tm_hour, f.tm_min, f.tm_sec) / 86400;
}
// Counts from 0 at 1 January 00:00. Even a leap year's 31622400 seconds fit in 32 bits.
int32_t SecondOfYear(const struct tm& f) {
  return SecondsIntoYear(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
}
DATE_BUILTIN(F_DateGetYear) { GetField(result, args, -1, [](const tm& f) { return f.tm_year + 1900; }); }
DATE_BUILTIN(F_DateGetMonth) { GetField(result, args, -1, [](const tm& f) { return f.tm_mon + 1; }); }
DATE_BUILTIN(F_DateGetWeek) {
  // Weeks are blocks of seven days of the year, not calendar weeks: days 1 to 6 give 0, day 7
  // gives 1 and day 365 gives 52.
  GetField(result, args, -1, [](const tm& f) { return std::floor(DayOfYear(f) / 7.0); });
}
DATE_BUILTIN(F_DateGetDay) { GetField(result, args, -1, [](const tm& f) { return f.tm_mday; }); }
DATE_BUILTIN(F_DateGetHour) { GetField(result, args, -1, [](const tm& f) { return f.tm_hour; }); }
DATE_BUILTIN(F_DateGetMinute) { GetField(result, args, -1, [](const tm& f) { return f.tm_min; }); }
DATE_BUILTIN(F_DateGetSecond) { GetField(result, args, -1, [](const tm& f) { return f.tm_sec; }); }
// Sunday is 0 and Saturday 6, as the C library counts them.
DATE_BUILTIN(F_DateGetWeekday) { GetField(result, args, -1, [](const tm& f) { return f.tm_wday; }); }
DATE_BUILTIN(F_DateGetDayOfYear) { GetField(result, args, 0, DayOfYear); }
// 1 January 05:30 gives 19800 / 3600 = 5. The failure value 0 is also the answer for the first
// hour of a year.
DATE_BUILTIN(F_DateGetHourOfYear) { GetField(result, args, 0, [](const tm& f) { return SecondOfYear(f) / 3600; }); }
DATE_BUILTIN(F_DateGetMinuteOfYear) { GetField(result, args, 0, [](const tm& f) { return SecondOfYear(f) / 60; }); }
DATE_BUILTIN(F_DateGetSecondOfYear) { GetField(result, args, 0, SecondOfYear); }

// Spans: the distance in days times the unit's factor.
void Span(RValue* result, RValue* args, double factor) {
  // Works on the date values directly, without a split, so neither the argument order nor the
  // time-zone setting matters. Fractions are kept: 12 hours are 0.5 days.
  SetReal(result, std::fabs(Code_GetArgReal(args, 0) - Code_GetArgReal(args, 1)) * factor);
}
// The factor equals 1 / 365.25, an average year, so 365 days give slightly less than 1.
DATE_BUILTIN(F_DateYearSpan) { Span(result, args, 0.0027378507871321013); }
// Equals 12 / 365.25, a twelfth of the average year, whatever the real length of the months
// spanned.
DATE_BUILTIN(F_DateMonthSpan) { Span(result, args, 0.03285420944558522); }
DATE_BUILTIN(F_DateWeekSpan) { Span(result, args, 0.14285714285714285); }
DATE_BUILTIN(F_DateDaySpan) { SetReal(result, std::fabs(Code_GetArgReal(args, 0) - Code_GetArgReal(args, 1))); }
DATE_BUILTIN(F_DateHourSpan) { Span(result, args, 24.0); }
DATE_BUILTIN(F_DateMinuteSpan) { Span(result, args, 1440.0); }
DATE_BUILTIN(F_DateSecondSpan) { Span(result, args, 86400.0); }

double Compare(double a, double b) {
  if (a == b) return 0;
  return a > b ? 1 : -1;  // unordered values give -1
}
// Compares the raw values, so a difference smaller than a second still counts, unlike in the
// comparisons through split fields.
DATE_BUILTIN(F_DateCompareDatetime) { SetReal(result, Compare(Code_GetArgReal(args, 0), Code_GetArgReal(args, 1))); }
// Compares keys of the two splits; when either date cannot be split the date values themselves
// are compared, so the answer still orders them.
template <class Key>
void CompareKeys(RValue* result, RValue* args, Key key) {
  const double a = Code_GetArgReal(args, 0), b = Code_GetArgReal(args, 1);
  struct tm fa, fb;
  // Both splits must succeed before either key is computed.
  if (!Date_Split(Date_ToSeconds(a), &fa) || !Date_Split(Date_ToSeconds(b), &fb)) {
    SetReal(result, Compare(a, b));
    return;
  }
  SetReal(result, Compare(key(fa), key(fb)));
}
DATE_BUILTIN(F_DateCompareDate) {
  CompareKeys(result, args, [](const tm& f) { return (f.tm_year + 1900) * 366.0 + (f.tm_mon + 1) * 31.0 + f.tm_mday; });
}
DATE_BUILTIN(F_DateCompareTime) {
  // The key is the second of the day, and the date is ignored: 13:05:09 gives 46800 + 300 + 9 =
  // 47109.
  CompareKeys(result, args, [](const tm& f) { return f.tm_hour * 3600.0 + f.tm_min * 60.0 + f.tm_sec; });
}

// Works like Increment, but the caller's change may set several fields at once. A failed split or
// build gives -1.
template <class Change>
void Rebuild(RValue* result, RValue* args, Change change) {
  struct tm fields;
  if (!SplitArg(args, 0, &fields)) {
    SetReal(result, -1.0);
    return;
  }
  change(fields);
  fields.tm_isdst = -1;
  const int64_t t = Date_Build(&fields);
  SetReal(result, t == -1 ? -1.0 : Date_FromSeconds(t));
}
DATE_BUILTIN(F_DateDateOf) {
  // Midnight is that of the current time-zone setting, because split and build both follow it.
  Rebuild(result, args, [](tm& f) { f.tm_hour = f.tm_min = f.tm_sec = 0; });
}
DATE_BUILTIN(F_DateTimeOf) {
  Rebuild(result, args, [](tm& f) {
    f.tm_year = 70;
    f.tm_mon = 0;
    f.tm_mday = 1;
    // mktime and timegm ignore these two fields on input and work them out from the others.
    f.tm_wday = f.tm_yday = 0;
  });
}

// The user's default locale for the date texts, applied to this stream only: the process locale
// is never switched, so other threads printing numbers meanwhile are unaffected.
const std::locale& UserLocale() {
  // Built once, on the first date text. A later change of the environment has no effect.
  static const std::locale locale = [] {
    try {
      return std::locale("");
    } catch (const std::exception&) {
      return std::locale::classic();  // an unknown locale name in the environment
    }
  }();
  return locale;
}
void DateText(RValue* result, RValue* args, const char* format) {
  struct tm fields;
  // An instant that cannot be split gives this text as an ordinary result, and no error is raised.
  if (!SplitArg(args, 0, &fields)) {
    Code_SetString(result, "invalid time");
    return;
  }
  std::ostringstream text;
  // put_time takes its names and field order from the stream's locale, so the locale must be set
  // before the date is written.
  text.imbue(UserLocale());
  text << std::put_time(&fields, format);
  Code_SetString(result, text.str().c_str());
}
DATE_BUILTIN(F_DateDatetimeString) { DateText(result, args, "%c"); }
DATE_BUILTIN(F_DateDateString) { DateText(result, args, "%x"); }
DATE_BUILTIN(F_DateTimeString) { DateText(result, args, "%X"); }

DATE_BUILTIN(F_DateDaysInMonth) {
  GetField(result, args, 0, [](const tm& f) { return DaysInMonth(f.tm_year + 1900, f.tm_mon); });
}
DATE_BUILTIN(F_DateDaysInYear) {
  GetField(result, args, 365, [](const tm& f) { return IsLeapYear(f.tm_year + 1900) ? 366 : 365; });
}
DATE_BUILTIN(F_DateLeapYear) {
  GetField(result, args, 0, [](const tm& f) { return IsLeapYear(f.tm_year + 1900) ? 1 : 0; });
}
DATE_BUILTIN(F_DateIsToday) {
  struct tm date, now;
  // Year and day of the year settle the day. Both splits use the same setting, so the day changes
  // at local or UTC midnight accordingly, and a failed split answers 0.
  const bool same = SplitArg(args, 0, &date) && Date_Now(&now) && date.tm_year == now.tm_year &&
                    date.tm_mon == now.tm_mon && date.tm_yday == now.tm_yday;
  SetReal(result, same ? 1.0 : 0.0);
}
DATE_BUILTIN(F_DateSetTimezone) {
  // Nonzero selects UTC. Date values scripts already hold stay the same instants; only later
  // splits and builds change.
  Date_SetUTC(Code_GetArgInt32(args, 0) != 0);
  SetReal(result, 0.0);
}
DATE_BUILTIN(F_DateGetTimezone) { SetReal(result, Date_IsUTC() ? 1.0 : 0.0); }

#undef DATE_BUILTIN

}  // namespace

void Date_SetUTC(bool utc) { g_utc = utc; }
bool Date_IsUTC() { return g_utc; }

int64_t Date_ToSeconds(double date) {
  // 25570.5 gives 1.5 * 86400 = 129600. NaN fails the range test that follows and becomes
  // INT64_MIN, which Date_Split then refuses as negative.
  const double seconds = std::trunc((date - kDateUnixEpoch) * kSecondsPerDay);
  // Values outside the 64-bit range are far outside the calendar's range too.
  if (!(seconds > -9.2e18 && seconds < 9.2e18)) return seconds > 0 ? INT64_MAX : INT64_MIN;
  return static_cast<int64_t>(seconds);
}

double Date_FromSeconds(int64_t seconds) {
  // The division and the added epoch round a little. Aiming at the middle of the second keeps that
  // error from reaching its edge, where truncation in Date_ToSeconds would yield the second
  // before.
  return (static_cast<double>(seconds) + 0.5) / kSecondsPerDay + kDateUnixEpoch;
}

bool Date_Split(int64_t seconds, struct tm* fields) {
  if (seconds < 0 || seconds > kDateLatestSecond) return false;
  const time_t t = static_cast<time_t>(seconds);
  // The _r forms write into the caller's struct and not a shared buffer, so two splits can be held
  // side by side, as CompareKeys and F_DateIsToday do.
  return (g_utc ? gmtime_r(&t, fields) : localtime_r(&t, fields)) != nullptr;
}

int64_t Date_Build(struct tm* fields) {
  // Both calls also normalize the caller's fields in place.
  const time_t t = g_utc ? timegm(fields) : mktime(fields);
  const int64_t seconds = static_cast<int64_t>(t);
  // The C library's own failure value -1 is negative too, so it leaves by the same path as
  // instants before 1970.
  return seconds < 0 || seconds > kDateLatestSecond ? -1 : seconds;
}

bool Date_Now(struct tm* fields) { return Date_Split(static_cast<int64_t>(std::time(nullptr)), fields); }

void InitDateFunctions() {
  // The number must match the arguments the routine reads, since the routines index args without
  // looking at argc.
  Function_Add("date_current_datetime", F_DateCurrentDatetime, 0, true);
  Function_Add("date_create_datetime", F_DateCreateDatetime, 6, true);
  Function_Add("date_valid_datetime", F_DateValidDatetime, 6, true);
  Function_Add("date_inc_year", F_DateIncYear, 2, true);
  Function_Add("date_inc_month", F_DateIncMonth, 2, true);
  Function_Add("date_inc_week", F_DateIncWeek, 2, true);
  Function_Add("date_inc_day", F_DateIncDay, 2, true);
  Function_Add("date_inc_hour", F_DateIncHour, 2, true);
  Function_Add("date_inc_minute", F_DateIncMinute, 2, true);
  Function_Add("date_inc_second", F_DateIncSecond, 2, true);
  Function_Add("date_get_year", F_DateGetYear, 1, true);
  Function_Add("date_get_month", F_DateGetMonth, 1, true);
  Function_Add("date_get_week", F_DateGetWeek, 1, true);
  Function_Add("date_get_day", F_DateGetDay, 1, true);
  Function_Add("date_get_hour", F_DateGetHour, 1, true);
  Function_Add("date_get_minute", F_DateGetMinute, 1, true);
  Function_Add("date_get_second", F_DateGetSecond, 1, true);
  Function_Add("date_get_weekday", F_DateGetWeekday, 1, true);
  Function_Add("date_get_day_of_year", F_DateGetDayOfYear, 1, true);
  Function_Add("date_get_hour_of_year", F_DateGetHourOfYear, 1, true);
  Function_Add("date_get_minute_of_year", F_DateGetMinuteOfYear, 1, true);
  Function_Add("date_get_second_of_year", F_DateGetSecondOfYear, 1, true);
  Function_Add("date_year_span", F_DateYearSpan, 2, true);
  Function_Add("date_month_span", F_DateMonthSpan, 2, true);
  Function_Add("date_week_span", F_DateWeekSpan, 2, true);
  Function_Add("date_day_span", F_DateDaySpan, 2, true);
  Function_Add("date_hour_span", F_DateHourSpan, 2, true);
  Function_Add("date_minute_span", F_DateMinuteSpan, 2, true);
  Function_Add("date_second_span", F_DateSecondSpan, 2, true);
  Function_Add("date_compare_datetime", F_DateCompareDatetime, 2, true);
  Function_Add("date_compare_date", F_DateCompareDate, 2, true);
  Function_Add("date_compare_time", F_DateCompareTime, 2, true);
  Function_Add("date_date_of", F_DateDateOf, 1, true);
  Function_Add("date_time_of", F_DateTimeOf, 1, true);
  Function_Add("date_datetime_string", F_DateDatetimeString, 1, true);
  Function_Add("date_date_string", F_DateDateString, 1, true);
  Function_Add("date_time_string", F_DateTimeString, 1, true);
  Function_Add("date_days_in_month", F_DateDaysInMonth, 1, true);
  Function_Add("date_days_in_year", F_DateDaysInYear, 1, true);
  Function_Add("date_leap_year", F_DateLeapYear, 1, true);
  Function_Add("date_is_today", F_DateIsToday, 1, true);
  Function_Add("date_set_timezone", F_DateSetTimezone, 1, true);
  Function_Add("date_get_timezone", F_DateGetTimezone, 0, true);
}
