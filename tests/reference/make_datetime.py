#!/usr/bin/env python3
"""Reference date-time serial numbers and Unix times from Python's datetime.

A serial number counts days since 1899-12-30; its fraction is the time of day.
Before 1899-12-30 the whole part is negative and the fraction still adds the
time of day, so the value is (whole - fraction).

Writes tests/platform/rtl/data/datetime_reference.csv with the columns
year,month,day,hour,minute,second,msec,serial,unix,weekday
(serial with 17 significant digits, unix = whole seconds since 1970-01-01,
weekday 1 = Sunday .. 7 = Saturday).
"""
import datetime as dt
import os
import random

BASE = dt.datetime(1899, 12, 30)
UNIX = dt.datetime(1970, 1, 1)


def serial(t):
    days = (t.date() - BASE.date()).days
    frac = (t - dt.datetime(t.year, t.month, t.day)) / dt.timedelta(days=1)
    return days - frac if days < 0 else days + frac


def row(t):
    unix = (t - UNIX) // dt.timedelta(seconds=1)
    weekday = (t.isoweekday() % 7) + 1
    return [t.year, t.month, t.day, t.hour, t.minute, t.second, t.microsecond // 1000,
            "%.17g" % serial(t), unix, weekday]


def main():
    fixed = [
        dt.datetime(1, 1, 1),
        dt.datetime(1, 1, 1, 12, 0, 0),
        dt.datetime(1600, 2, 29, 23, 59, 59, 999000),
        dt.datetime(1899, 12, 28, 18, 0, 0),
        dt.datetime(1899, 12, 29, 6, 0, 0),
        dt.datetime(1899, 12, 29, 23, 59, 59, 999000),
        dt.datetime(1899, 12, 30),
        dt.datetime(1899, 12, 30, 0, 0, 0, 1000),
        dt.datetime(1899, 12, 31, 12, 0),
        dt.datetime(1900, 2, 28),
        dt.datetime(1900, 3, 1),
        dt.datetime(1969, 12, 31, 23, 59, 59),
        dt.datetime(1970, 1, 1),
        dt.datetime(2000, 2, 29, 13, 45, 30, 250000),
        dt.datetime(2024, 12, 31, 23, 59, 59, 999000),
        dt.datetime(9999, 12, 31, 23, 59, 59, 999000),
    ]
    rng = random.Random(20240229)
    span = (dt.datetime(9999, 12, 31) - dt.datetime(1, 1, 1)).days
    for _ in range(40):
        t = dt.datetime(1, 1, 1) + dt.timedelta(days=rng.randrange(span),
                                                milliseconds=rng.randrange(86400000))
        fixed.append(t)
    out = os.path.join(os.path.dirname(__file__), "..", "platform", "rtl", "data", "datetime_reference.csv")
    with open(out, "w") as f:
        f.write("year,month,day,hour,minute,second,msec,serial,unix,weekday\n")
        for t in fixed:
            f.write(",".join(str(v) for v in row(t)) + "\n")


if __name__ == "__main__":
    main()
