// The date builtins under the UTC setting and in local time with the process zone set to fixed and
// daylight-saving zones: exact date values, fields, weeks and days of the year, shifts across
// month and daylight-saving boundaries, spans, comparisons, texts and the failures before 1970.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "library/Function_Date.h"
#include "struct_builtins_fixture.h"

namespace {

using script::Value;
using testing_core::ErrorOf;

// Calls the date builtins by their script names and compares the results with date values worked
// out from Unix seconds. A date is a count of days in which 25569 is 1 January 1970, and the half
// second added here keeps a split into whole seconds from slipping back a second when the day
// fraction is rounded. The fixture pins the zone and the UTC setting before a test and resets them
// after it. The UTC rows run from one table through RunRows, while the local-time tests switch
// zone and setting themselves and call through CallNamed and Real.
double DateOf(int64_t seconds) { return (static_cast<double>(seconds) + 0.5) / 86400.0 + 25569.0; }

// Both the TZ variable and the UTC setting belong to the whole process, so a test that left either
// one changed would alter the results of tests that run after it.
class DateBuiltinsTest : public testing_library::StructBuiltinsTest {
 protected:
  // The old TZ is read before UseZone overwrites it, and it is copied because the text getenv
  // points to may not survive a setenv.
  void SetUp() override {
    StructBuiltinsTest::SetUp();
    const char* tz = std::getenv("TZ");
    // An unset TZ and an empty one mean different things to the C library, so this flag is kept
    // beside the text.
    hadTZ_ = tz != nullptr;
    savedTZ_ = hadTZ_ ? tz : "";
    UseZone("UTC");
    Date_SetUTC(true);
  }
  // Removes TZ again if it was unset before, rather than writing an empty value. The UTC setting
  // goes to false, whatever it was before SetUp.
  void TearDown() override {
    if (hadTZ_)
      setenv("TZ", savedTZ_.c_str(), 1);
    else
      unsetenv("TZ");
    // The C library holds zone rules of its own, and localtime_r need not look at TZ again, so the
    // restored variable takes effect for certain after tzset.
    tzset();
    Date_SetUTC(false);
    StructBuiltinsTest::TearDown();
  }
  // The zone is a POSIX zone text, where the hours count west of UTC: "XYZ-3" is three hours ahead
  // of it and "EST5EDT" five hours behind in winter.
  static void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  // Finds the builtin by name and calls it with caller_ as both self and other. The lookup uses
  // EXPECT_TRUE because a fatal assertion cannot stand in a function that returns a value.
  Value CallNamed(const char* name, const std::vector<Value>& args) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    std::vector<const RValue*> pointers;
    // Taken by reference, since the pointers lead into the values of args and not into copies that
    // would end with the loop step.
    for (const Value& a : args) pointers.push_back(a.Raw());
    Value result = Value::Undefined();
    Code_CallBuiltin(caller_, caller_, result.Raw(), static_cast<int32_t>(pointers.size()), id,
                     const_cast<RValue**>(pointers.data()));
    return result;
  }
  double Real(const char* name, const std::vector<Value>& args) { return CallNamed(name, args).Real(); }

 private:
  bool hadTZ_ = false;
  std::string savedTZ_;
};

// The result is compared exactly, so expected has to be formed by the same floating-point steps as
// the builtin's own result. That is why the span rows multiply by long factors instead of dividing
// by 7 or by the days in a year.
struct Row {
  const char* name;
  std::vector<Value> args;
  double expected;
};

// A name that is not found ends the table there, because ASSERT_TRUE returns from this function,
// while a wrong value is noted and the rows after it still run. Self and other are null here,
// unlike in CallNamed.
void RunRows(DateBuiltinsTest* test, const std::vector<Row>& rows, const char* zone) {
  for (const Row& r : rows) {
    std::string what = std::string(zone) + " " + r.name;
    for (const Value& a : r.args) what += " " + testing_core::ValueText(a);
    int32_t id = -1;
    ASSERT_TRUE(Function_Find(r.name, &id)) << r.name;
    std::vector<const RValue*> pointers;
    for (const Value& a : r.args) pointers.push_back(a.Raw());
    Value result = Value::Undefined();
    Code_CallBuiltin(nullptr, nullptr, result.Raw(), static_cast<int32_t>(pointers.size()), id,
                     const_cast<RValue**>(pointers.data()));
    EXPECT_EQ(result.Real(), r.expected) << what;
  }
}

// Weeks start on Sunday and the days before the first Sunday are week 0, so 6 January 2024 gives 0
// and 7 January gives 1. The day of the year counts from 1 but the hour counts from 0: noon on 31
// December 2024 is day 366 and hour 365 * 24 + 12 = 8772.
TEST_F(DateBuiltinsTest, UtcRows) {
  const double jan7 = DateOf(1704585600);   // Sunday 7 January 2024 00:00
  const double jan6 = DateOf(1704582000);   // 6 January 2024 23:00
  const double dec31 = DateOf(1735646400);  // 31 December 2024 12:00 (leap year)
  const double mar1 = DateOf(1709287200);   // 1 March 2024 10:00
  const double jan31 = DateOf(1675123200);  // 31 January 2023
  const double early = DateOf(3540);        // 1 January 1970 00:59
  // date_time_of moves the clock time to 1 January 1970, so 12:00 becomes DateOf(43200). The
  // comparisons split date and time in the same way: jan6 at 23:00 is the earlier date but the
  // later time against jan7 at 00:00. Spans carry no sign, as the rows with the later date first
  // and last show.
  RunRows(this,
          {
              {"date_create_datetime", {1970, 1, 1, 0, 0, 0}, 25569 + 0.5 / 86400},
              {"date_create_datetime", {2024, 1, 7, 0, 0, 0}, jan7},
              {"date_create_datetime", {2023, 2, 31, 0, 0, 0}, DateOf(1677801600)},  // normalised to 3 March
              {"date_get_second", {25569 + 0.5 / 86400}, 0},
              {"date_valid_datetime", {2024, 2, 29, 0, 0, 0}, 1},
              {"date_valid_datetime", {2023, 2, 29, 0, 0, 0}, 0},
              {"date_valid_datetime", {1969, 12, 31, 0, 0, 0}, 0},
              {"date_valid_datetime", {2000, 1, 1, 24, 0, 0}, 0},
              {"date_valid_datetime", {2000, 13, 1, 0, 0, 0}, 0},
              {"date_valid_datetime", {2000, 1, 1, 23, 59, 59}, 1},
              {"date_valid_datetime", {-5, 1, 1, 0, 0, 0}, 0},
              {"date_get_year", {dec31}, 2024},
              {"date_get_month", {dec31}, 12},
              {"date_get_day", {dec31}, 31},
              {"date_get_hour", {dec31}, 12},
              {"date_get_weekday", {jan7}, 0},
              {"date_get_week", {jan7}, 1},
              {"date_get_week", {jan6}, 0},
              {"date_get_day_of_year", {jan6}, 6},
              {"date_get_day_of_year", {dec31}, 366},
              {"date_get_hour_of_year", {early}, 0},
              {"date_get_minute_of_year", {early}, 59},
              {"date_get_second_of_year", {early}, 3540},
              {"date_get_hour_of_year", {dec31}, 365 * 24 + 12},
              {"date_inc_day", {mar1, -1}, DateOf(1709200800)},  // back across the month: 29 February
              {"date_inc_week", {jan6, 1}, DateOf(1704582000 + 7 * 86400)},
              {"date_inc_hour", {jan6, 1}, jan7},
              {"date_inc_minute", {jan6, 60}, jan7},
              {"date_inc_second", {jan6, 3601}, DateOf(1704585601)},
              {"date_inc_month", {jan31, 1}, DateOf(1677801600)},  // 31 February is 3 March
              {"date_inc_year", {mar1, -1}, DateOf(1709287200 - 366 * 86400)},
              {"date_date_of", {dec31}, DateOf(1735646400 - 12 * 3600)},
              {"date_time_of", {dec31}, DateOf(12 * 3600)},
              {"date_days_in_month", {mar1 - 1}, 29},
              {"date_days_in_month", {jan31}, 31},
              {"date_days_in_year", {jan31}, 365},
              {"date_days_in_year", {dec31}, 366},
              {"date_leap_year", {dec31}, 1},
              {"date_leap_year", {jan31}, 0},
              {"date_year_span", {dec31, jan7}, (dec31 - jan7) * 0.0027378507871321013},
              {"date_month_span", {jan7, dec31}, (dec31 - jan7) * 0.03285420944558522},
              {"date_week_span", {jan7, jan6}, (jan7 - jan6) * 0.14285714285714285},
              {"date_day_span", {jan7, jan6}, jan7 - jan6},
              {"date_hour_span", {jan7, jan6}, (jan7 - jan6) * 24},
              {"date_minute_span", {jan7, jan6}, (jan7 - jan6) * 1440},
              {"date_second_span", {jan7, jan6}, (jan7 - jan6) * 86400},
              {"date_compare_datetime", {jan7, jan7 + 1e-9}, -1},
              {"date_compare_datetime", {jan7, jan7}, 0},
              {"date_compare_datetime", {jan7, jan6}, 1},
              {"date_compare_datetime", {std::nan(""), jan6}, -1},
              {"date_compare_date", {jan7, jan7 + 0.5}, 0},
              {"date_compare_date", {jan6, jan7}, -1},
              {"date_compare_time", {jan6, jan7}, 1},
              {"date_compare_time", {jan7, jan7 + 1}, 0},
              {"date_compare_date", {0, jan7}, -1},  // a date that cannot be split still orders
              // Before 1970 a date cannot be split: each row's failure value.
              {"date_get_year", {0}, -1},
              {"date_get_week", {25568}, -1},
              {"date_get_day_of_year", {0}, 0},
              {"date_get_second_of_year", {0}, 0},
              {"date_inc_day", {0, 1}, -1},
              {"date_date_of", {0}, -1},
              {"date_days_in_month", {0}, 0},
              {"date_days_in_year", {0}, 365},
              {"date_leap_year", {0}, 0},
              {"date_is_today", {0}, 0},
              {"date_inc_day", {25569.5, -1}, -1},  // the shift lands before 1970
              {"date_get_year", {1e7}, -1},         // beyond the year 3000
              {"date_get_timezone", {}, 1},
          },
          "UTC");
  // These dates lie below 25569, the last by just a tenth of a day, and give a fixed text instead
  // of an error.
  EXPECT_EQ(std::string(CallNamed("date_datetime_string", {0}).Text()), "invalid time");
  EXPECT_EQ(std::string(CallNamed("date_date_string", {-100}).Text()), "invalid time");
  EXPECT_EQ(std::string(CallNamed("date_time_string", {25568.9}).Text()), "invalid time");
  // The texts use the user's locale on their own stream: the process locale stays as it was, so
  // other threads printing numbers meanwhile are not affected.
  const std::string processLocale = std::setlocale(LC_ALL, nullptr);
  const std::string text = CallNamed("date_datetime_string", {dec31}).Text();
  CallNamed("string_upper", {Value("\xC3\xA9")});
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), processLocale);
  // The field order depends on the locale, so the test looks for parts. Noon is written as 12 on
  // both a 12-hour and a 24-hour clock.
  EXPECT_NE(text.find("2024"), std::string::npos) << text;
  EXPECT_NE(text.find("12"), std::string::npos) << text;
}

TEST_F(DateBuiltinsTest, CreatingADateBefore1970IsReported) {
  // This is one second before the epoch, so its Unix time is -1, the value mktime also returns for
  // a failure.
  EXPECT_EQ(ErrorOf([&] { CallNamed("date_create_datetime", {1969, 12, 31, 23, 59, 59}); }),
            "invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
  EXPECT_EQ(ErrorOf([&] { CallNamed("date_create_datetime", {1800, 1, 1, 0, 0, 0}); }),
            "invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
  // With errors suppressed the call runs to its end, so its return value can be checked.
  g_bErrorsSuppressed = true;
  EXPECT_EQ(Real("date_create_datetime", {1960, 1, 1, 0, 0, 0}), -1);
}

TEST_F(DateBuiltinsTest, LocalTimeSplitsTheSameInstantByTheZone) {
  UseZone("XYZ-3");  // three hours east of UTC, no daylight saving
  // 0 selects local time and 1 selects UTC. The zone has no say in the split while UTC is
  // selected, as the hour 9 further down shows.
  CallNamed("date_set_timezone", {0});
  EXPECT_EQ(Real("date_get_timezone", {}), 0);
  const double noon = Real("date_create_datetime", {2024, 6, 1, 12, 0, 0});
  EXPECT_EQ(noon, DateOf(1717232400)) << "12:00 local is 09:00 UTC";
  EXPECT_EQ(Real("date_get_hour", {noon}), 12);
  const double now = Real("date_current_datetime", {});
  const double localHour = Real("date_get_hour", {now});
  CallNamed("date_set_timezone", {1});
  EXPECT_EQ(Real("date_get_hour", {noon}), 9) << "the value is the same instant";
  // Adding 24 before the remainder covers a local day that is already ahead: 1 - 22 + 24 = 3, and
  // 15 - 12 + 24 = 27 also leaves 3.
  EXPECT_EQ(std::fmod(localHour - Real("date_get_hour", {now}) + 24, 24), 3);
  CallNamed("date_set_timezone", {0});
  // 1 January 1970 02:00 local is 23:00 UTC the day before: the rebuild fails on the 64-bit base.
  EXPECT_EQ(Real("date_time_of", {Real("date_create_datetime", {2024, 6, 1, 2, 0, 0})}), -1);
  // 12:00 local on 1 January 1970 is 32400 seconds after the epoch, so this rebuild works where
  // 02:00 gave -3600.
  EXPECT_EQ(Real("date_time_of", {noon}), DateOf(9 * 3600));
  EXPECT_EQ(Real("date_is_today", {now}), 1);
  EXPECT_EQ(Real("date_is_today", {now - 2}), 0);
}

TEST_F(DateBuiltinsTest, DaylightSavingShiftsKeepTheLocalTime) {
  UseZone("EST5EDT,M3.2.0,M11.1.0");  // clocks go forward on 10 March 2024
  CallNamed("date_set_timezone", {0});
  const double before = Real("date_create_datetime", {2024, 3, 9, 12, 0, 0});
  EXPECT_EQ(before, DateOf(1710003600));
  const double after = Real("date_inc_day", {before, 1});
  // Noon on 9 March is 17:00 UTC and noon on 10 March is 16:00 UTC, so the shift adds 82800
  // seconds and not 86400. Adding a plain 1 to the date value would give 13:00 local.
  EXPECT_EQ(after, DateOf(1710086400));
  EXPECT_EQ(Real("date_get_hour", {after}), 12);
  EXPECT_NEAR(Real("date_hour_span", {before, after}), 23, 1e-6) << "the day was 23 hours long";
  EXPECT_EQ(Real("date_compare_date", {before, after}), -1);
}

TEST_F(DateBuiltinsTest, NowSplitsByTheSetting) {
  struct tm fields;
  ASSERT_TRUE(Date_Now(&fields));
  const std::time_t t = std::time(nullptr);
  struct tm utc;
  gmtime_r(&t, &utc);
  EXPECT_EQ(fields.tm_year, utc.tm_year);
  // The clock is read at two moments, so up to two seconds of difference are accepted.
  EXPECT_NEAR(Real("date_current_datetime", {}), DateOf(t), 2.0 / 86400);
}

}  // namespace
