#!/usr/bin/python3
"""Reference sun positions for tests/core/SolarReferenceTables.h, from PyEphem.

Prints the C++ tables; they replace the lines between "// generated tables"
and "// end of generated tables" in that header. With --bounds it prints instead
how far the model's declination and equation of time stray over four years.

Geometric positions (no refraction, sun centre on the horizon) to match the
model's definition of sunrise and sunset. Year 2021 has no leap day, like the
model's fixed calendar. Clock hours are standard time of the reference
meridian (UTC = clock - meridian / 15).
"""
import math
import sys

import ephem

YEAR = 2021

# latitude, longitude, reference meridian (degrees, east positive)
PLACES = [
    (0.0, -78.5, -75.0),
    (47.0, 11.4, 15.0),
    (-33.0, 151.2, 150.0),
    (69.0, 19.0, 15.0),
    (78.0, 15.6, 15.0),
    (-72.0, 2.5, 0.0),
]

DATES = [(1, 15), (2, 20), (3, 21), (4, 20), (6, 21), (8, 10), (9, 23), (11, 5), (12, 21)]

HOURS = [0.0, 3.0, 6.0, 7.5, 9.0, 12.0, 13.25, 15.0, 18.0, 21.0]


def utc(month, day, clock_hour, meridian):
    start = ephem.Date('%d/%d/%d 00:00:00' % (YEAR, month, day))
    return ephem.Date(start + (clock_hour - meridian / 15.0) * ephem.hour)


def observer(lat, lon):
    o = ephem.Observer()
    o.lat = ephem.degrees(str(lat))
    o.lon = ephem.degrees(str(lon))
    o.elevation = 0
    o.pressure = 0  # no refraction
    o.horizon = '0'
    return o


def declination_and_equation_of_time(month, day):
    """Apparent declination (degrees) and equation of time (hours) at 12 UT."""
    o = observer(0.0, 0.0)
    o.date = utc(month, day, 12.0, 0.0)
    sun = ephem.Sun()
    sun.compute(o)
    hour_angle = float(o.sidereal_time()) - float(sun.g_ra)  # Greenwich, at mean noon
    hour_angle = math.atan2(math.sin(hour_angle), math.cos(hour_angle))
    return math.degrees(float(sun.g_dec)), hour_angle * 12.0 / math.pi


def rise_set(lat, lon, meridian, month, day):
    """(state, rise, set) in clock hours of the day; state 0 normal, 1 polar day, -1 polar night."""
    o = observer(lat, lon)
    start = utc(month, day, 0.0, meridian)
    sun = ephem.Sun()
    try:
        o.date = start
        rise = (o.next_rising(sun, use_center=True) - start) * 24.0
        o.date = start
        sett = (o.next_setting(sun, use_center=True) - start) * 24.0
    except ephem.AlwaysUpError:
        return 1, 24.0, 0.0
    except ephem.NeverUpError:
        return -1, 0.0, 0.0
    if rise >= 24.0 or sett >= 24.0:
        raise SystemExit('rise or set outside the day at %s %s %d/%d' % (lat, lon, month, day))
    return 0, rise, sett


def sun_position(lat, lon, meridian, month, day, hour):
    o = observer(lat, lon)
    o.date = utc(month, day, hour, meridian)
    sun = ephem.Sun()
    sun.compute(o)
    return math.degrees(float(sun.alt)), float(sun.az)


def daylight_share(lat, lon, meridian, month, day, end_hour, length_hours):
    """Share of the step (end_hour - length, end_hour] with the sun above the horizon, by minutes."""
    samples = int(round(length_hours * 60))
    up = 0
    for k in range(samples):
        hour = end_hour - length_hours + (k + 0.5) * length_hours / samples
        alt, _ = sun_position(lat, lon, meridian, month, day, hour)
        up += alt > 0.0
    return up / samples


def year_round_errors():
    """Largest error of the model's declination and equation of time, 2021..2024."""
    lengths = [0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
    table = [11.3, -3.2, -13.6, -12.6, -4.2, 2.8, 2.5, -3.5, -6.3, -0.3, 10.0, 16.4, 11.3, -3.2]
    global YEAR
    worst_dec = worst_eot = 0.0
    for year in (2021, 2022, 2023, 2024):
        YEAR = year
        for month in range(1, 13):
            for day in range(1, lengths[month] + 1):
                n = day + sum(lengths[1:month])
                dec = -23.4 * math.cos((n + 10) / 58.09155423)
                length = lengths[month]
                eot = ((length - day + 1) / length * table[month] + (day - 1) / length * table[month + 1]) / 60
                ref_dec, ref_eot = declination_and_equation_of_time(month, day)
                worst_dec = max(worst_dec, abs(dec - ref_dec))
                worst_eot = max(worst_eot, abs(eot - ref_eot) * 60)
    print('declination within %.3f degrees, equation of time within %.3f minutes' % (worst_dec, worst_eot))


def main():
    print('// generated tables: /usr/bin/python3 tools/solar_reference.py')
    print('constexpr Place kPlaces[] = {')
    for lat, lon, mer in PLACES:
        print('    {%.1f, %.1f, %.1f},' % (lat, lon, mer))
    print('};')

    print('constexpr DayReference kDays[] = {')
    for month, day in DATES:
        dec, eot = declination_and_equation_of_time(month, day)
        print('    {%d, %d, %.4f, %.5f},' % (month, day, dec, eot))
    print('};')

    print('constexpr RiseReference kRises[] = {')
    for p, (lat, lon, mer) in enumerate(PLACES):
        for month, day in DATES:
            state, rise, sett = rise_set(lat, lon, mer, month, day)
            print('    {%d, %d, %d, %d, %.4f, %.4f},' % (p, month, day, state, rise, sett))
    print('};')

    print('constexpr PositionReference kPositions[] = {')
    for p, (lat, lon, mer) in enumerate(PLACES):
        for month, day in DATES:
            for hour in HOURS:
                alt, az = sun_position(lat, lon, mer, month, day, hour)
                print('    {%d, %d, %d, %.2f, %.4f, %.5f},' % (p, month, day, hour, alt, az))
    print('};')

    print('constexpr ShareReference kShares[] = {')
    for p, (lat, lon, mer) in enumerate(PLACES):
        for month, day in DATES:
            print('    {%d, %d, %d, 24, 24, %.4f},' % (p, month, day, daylight_share(lat, lon, mer, month, day, 24.0, 24.0)))
            for end in (5, 6, 7, 8, 17, 18, 19, 20):
                share = daylight_share(lat, lon, mer, month, day, float(end), 1.0)
                print('    {%d, %d, %d, %d, 1, %.4f},' % (p, month, day, end, share))
    print('};')
    print('// end of generated tables')


if __name__ == '__main__':
    if '--bounds' in sys.argv:
        year_round_errors()
    else:
        main()
