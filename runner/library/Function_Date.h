// Function_Date: the date_* builtins over calendar fields of the C library's 64-bit time functions,
// Date_Now for the current_* builtin variables, and their registrar.
//
// A date value counts days since 30 December 1899 00:00 UTC (25569 is 1 January 1970); the
// time-zone setting only decides how values are split into fields and built from them.
#pragma once
#include <cstdint>
#include <ctime>

constexpr double kDateUnixEpoch = 25569.0;
constexpr double kSecondsPerDay = 86400.0;
// Instants the calendar routines represent: from 1970 (earlier instants fail, as they do on the
// platforms games were made for) to the end of the year 3000.
constexpr int64_t kDateLatestSecond = 32535215999;

// The time-zone setting: false splits and builds in local time, true in UTC.
void Date_SetUTC(bool utc);
bool Date_IsUTC();

// Seconds since 1970 of a date value (truncated toward zero), and back (the half second lands
// inside the same second).
int64_t Date_ToSeconds(double date);
double Date_FromSeconds(int64_t seconds);
// Fields of an instant by the setting; false when it lies outside the representable range.
bool Date_Split(int64_t seconds, struct tm* fields);
// An instant from fields (the daylight flag decides itself); -1 when it cannot be represented.
int64_t Date_Build(struct tm* fields);

// The current time split by the setting; false when the clock lies outside the range.
bool Date_Now(struct tm* fields);

// Registers the 43 date builtins in table order (a part of the misc group's registrar).
void InitDateFunctions();
