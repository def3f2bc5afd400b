#!/usr/bin/python3
"""The USDA texture classes of tools/real_catchment.py against the published texture triangle: every corner of
the triangle's twelve classes, points beside every edge of each, and a grid over the whole triangle.

    /usr/bin/python3 tests/tools/usda_texture_test.py
"""
import os
import sys
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
sys.path.insert(0, os.path.join(SOURCE, 'tools'))
from real_catchment import CARSEL_PARRISH, usda_texture  # noqa: E402

# The classes of the USDA texture triangle (Soil Survey Manual) as the polygons it draws, each corner
# (clay, silt, sand) in percent, in order around the class.
TRIANGLE = {
    'sand': [(0, 0, 100), (10, 0, 90), (0, 15, 85)],
    'loamy sand': [(10, 0, 90), (15, 0, 85), (0, 30, 70), (0, 15, 85)],
    'sandy loam': [(15, 0, 85), (20, 0, 80), (20, 28, 52), (7, 41, 52), (7, 50, 43), (0, 50, 50), (0, 30, 70)],
    'loam': [(7, 41, 52), (20, 28, 52), (27, 28, 45), (27, 50, 23), (7, 50, 43)],
    'silt loam': [(0, 50, 50), (7, 50, 43), (27, 50, 23), (27, 73, 0), (12, 88, 0), (12, 80, 8), (0, 80, 20)],
    'silt': [(0, 80, 20), (12, 80, 8), (12, 88, 0), (0, 100, 0)],
    'sandy clay loam': [(20, 0, 80), (35, 0, 65), (35, 20, 45), (27, 28, 45), (20, 28, 52)],
    'clay loam': [(27, 28, 45), (35, 20, 45), (40, 15, 45), (40, 40, 20), (27, 53, 20)],
    'silty clay loam': [(27, 53, 20), (40, 40, 20), (40, 60, 0), (27, 73, 0)],
    'sandy clay': [(35, 0, 65), (55, 0, 45), (40, 15, 45), (35, 20, 45)],
    'silty clay': [(40, 40, 20), (40, 60, 0), (60, 40, 0)],
    'clay': [(40, 15, 45), (55, 0, 45), (100, 0, 0), (60, 40, 0), (40, 40, 20)],
}

# Points on the limits, each the class of the side the USDA inequalities give it (the side of >=): every corner
# of the triangle's classes, as (clay, silt, sand).
ON_THE_LIMITS = [
    ((0, 0, 100), 'sand'), ((10, 0, 90), 'loamy sand'), ((0, 15, 85), 'loamy sand'),
    ((15, 0, 85), 'sandy loam'), ((0, 30, 70), 'sandy loam'), ((20, 0, 80), 'sandy clay loam'),
    ((20, 28, 52), 'loam'), ((7, 41, 52), 'loam'), ((7, 50, 43), 'silt loam'), ((0, 50, 50), 'silt loam'),
    ((27, 28, 45), 'clay loam'), ((27, 50, 23), 'clay loam'), ((27, 53, 20), 'silty clay loam'),
    ((27, 73, 0), 'silty clay loam'), ((12, 88, 0), 'silt loam'), ((12, 80, 8), 'silt loam'),
    ((0, 80, 20), 'silt'), ((0, 100, 0), 'silt'), ((35, 0, 65), 'sandy clay'), ((35, 20, 45), 'clay loam'),
    ((40, 15, 45), 'clay'), ((40, 40, 20), 'silty clay'), ((40, 60, 0), 'silty clay'), ((55, 0, 45), 'clay'),
    ((60, 40, 0), 'silty clay'), ((100, 0, 0), 'clay'),
    # and on the middle of limits
    ((4, 9, 87), 'loamy sand'), ((10, 10, 80), 'sandy loam'), ((7, 45, 48), 'loam'), ((10, 38, 52), 'loam'),
    ((10, 50, 40), 'silt loam'), ((5, 80, 15), 'silt'), ((12, 85, 3), 'silt loam'), ((20, 20, 60), 'sandy clay loam'),
    ((24, 28, 48), 'loam'), ((27, 40, 33), 'clay loam'), ((27, 60, 13), 'silty clay loam'),
    ((27, 23, 50), 'sandy clay loam'), ((30, 25, 45), 'clay loam'), ((30, 50, 20), 'silty clay loam'),
    ((35, 10, 55), 'sandy clay'), ((37, 18, 45), 'clay loam'), ((40, 30, 30), 'clay'), ((40, 50, 10), 'silty clay'),
    ((45, 40, 15), 'silty clay'), ((45, 10, 45), 'clay'),
]


def plane(point):
    """A point of the triangle on the plane of clay and sand, where the triangle's limits are straight lines."""
    clay, _, sand = point
    return float(sand), float(clay)


def inside(x, y, polygon):
    """Whether (x, y) lies inside the polygon (ray casting; for points off its edges)."""
    corners = [plane(p) for p in polygon]
    within = False
    for (x1, y1), (x2, y2) in zip(corners, corners[1:] + corners[:1]):
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            within = not within
    return within


def classed(x, y):
    """The published class of a point off the limits: the one polygon that holds it."""
    holding = [name for name, polygon in TRIANGLE.items() if inside(x, y, polygon)]
    assert len(holding) == 1, (x, y, holding)
    return holding[0]


def beside_the_edges(polygon, along=0.05, off=0.01):
    """Points just inside a class beside each of its edges: next to both of the edge's corners and at its middle.
    The corners of the drawn triangle go round either way, so a point is moved to whichever side is inside."""
    corners = [plane(p) for p in polygon]
    points = []
    for (x1, y1), (x2, y2) in zip(corners, corners[1:] + corners[:1]):
        length = ((x2 - x1) ** 2 + (y2 - y1) ** 2) ** 0.5
        nx, ny = -(y2 - y1) / length, (x2 - x1) / length
        for t in (along / length, 0.5, 1 - along / length):
            x, y = x1 + t * (x2 - x1), y1 + t * (y2 - y1)
            candidates = [(x + s * off * nx, y + s * off * ny) for s in (1, -1)]
            points.extend(p for p in candidates if inside(p[0], p[1], polygon))
    return points


class TextureTriangleTest(unittest.TestCase):
    def test_the_polygons_are_the_twelve_classes_of_the_parameter_table(self):
        self.assertEqual(sorted(TRIANGLE), sorted(CARSEL_PARRISH))
        for name, polygon in TRIANGLE.items():
            for point in polygon:
                self.assertEqual(sum(point), 100, name)

    def test_corners_and_middles_of_the_limits_fall_to_the_side_of_the_inequalities(self):
        for (clay, silt, sand), name in ON_THE_LIMITS:
            with self.subTest(clay=clay, silt=silt, sand=sand):
                self.assertEqual(usda_texture(sand, clay), name)
        # shares written as decimals that leave silt on a limit
        self.assertEqual(usda_texture(35.4, 14.6), 'silt loam')
        self.assertEqual(usda_texture(52.3, 19.7), 'sandy loam')
        self.assertEqual(usda_texture(52.0, 19.9), 'loam')

    def test_points_beside_every_edge_of_every_class(self):
        for name, polygon in TRIANGLE.items():
            points = beside_the_edges(polygon)
            # every edge has a point beside each corner and its middle
            self.assertEqual(len(points), 3 * len(polygon), name)
            for sand, clay in points:
                with self.subTest(name, sand=sand, clay=clay):
                    self.assertEqual(usda_texture(sand, clay), name)

    def test_a_grid_over_the_whole_triangle(self):
        # offsets that keep every point off the limits (silt + 1.5 clay and silt + 2 clay included)
        for sand_step in range(100):
            for clay_step in range(100 - sand_step):
                sand, clay = sand_step + 0.25, clay_step + 0.35
                if sand + clay >= 100:
                    continue
                with self.subTest(sand=sand, clay=clay):
                    self.assertEqual(usda_texture(sand, clay), classed(sand, clay))

    def test_shares_outside_the_triangle_are_refused(self):
        for sand, clay in ((60, 50), (-1, 30), (30, -0.5)):
            with self.subTest(sand=sand, clay=clay):
                with self.assertRaises(ValueError):
                    usda_texture(sand, clay)


if __name__ == '__main__':
    unittest.main(verbosity=2)
