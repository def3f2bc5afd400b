#!/usr/bin/python3
"""Memory of a massif peak by owner and kind, in bytes per catchment cell.

usage: massif_owners.py massif.out catchment_cells [rectangle_cells]

Reads the peak snapshot of `valgrind --tool=massif --pages-as-heap=yes`
(without it the mapped grid blocks are missing). Each allocation counts for
the innermost model class on its stack, as a grid (matrix), a stack
(matrix_3d), a compact array (std::vector) or other memory.
"""
import collections
import re
import sys

OWNERS = ['unsatzonmodellklasse', 'surfaceroutingclass', 'ExplicitRouting', 'schneemodellklasse',
          'verdunstungsmodellklasse', 'interzeptionsmodellklasse', 'gwflowclass', 'HeadSweep',
          'LanduseParameterGrids', 'meteointerpol', 'InterpolationCells', 'siltingupclass', 'expokorrklasse',
          'abflussmodellklasse', 'irrigationclass', 'zonalstatistic', 'ResultRowBuffer', 'AsciiGridWriter',
          'defaultini', 'StatisticSums', 'ZoneBlockSums', 'ModellApplication', '_dl_map', 'morecore']
NODE = re.compile(r'^( *)n(\d+): (\d+) (.*)$')


def kind_of(path):
    if 'matrix_3d' in path:
        return 'stack'
    if 'memory_handling::matrix(' in path:
        return 'grid'
    if 'stl_vector' in path or 'vector.tcc' in path:
        return 'vector'
    return 'other'


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    lines = open(sys.argv[1]).read().split('\n')
    cells = float(sys.argv[2])
    rectangle = float(sys.argv[3]) if len(sys.argv) > 3 else None
    starts = [i for i, line in enumerate(lines) if line == 'heap_tree=peak']
    if not starts:
        sys.exit('no peak snapshot in ' + sys.argv[1])
    sums = collections.Counter()
    frames = []
    for line in lines[starts[0] + 1:]:
        if line.startswith('snapshot='):
            break
        m = NODE.match(line)
        if not m:
            continue
        frames = frames[:len(m.group(1))] + [m.group(4)]
        if int(m.group(2)) > 0:
            continue
        owner = next((o for f in frames[1:] for o in OWNERS if o in f), 'other')
        kind = 'other' if owner in ('_dl_map', 'morecore') else kind_of(' '.join(frames))
        sums[(owner, kind)] += int(m.group(3))
    for (owner, kind), b in sums.most_common():
        per_rectangle = f'  {b / rectangle / 8:6.2f} doubles a rectangle cell' if rectangle else ''
        print(f'{owner:28s} {kind:7s} {b / 1e6:9.2f} MB {b / cells:8.1f} B a catchment cell{per_rectangle}')
    print(f'{"sum (address space)":36s} {sum(sums.values()) / 1e6:9.2f} MB')


main()
