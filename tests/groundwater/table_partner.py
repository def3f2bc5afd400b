"""Plays an external model that gives the run its groundwater table: before
each exchange it writes the grid gwext.asc (the elevation model less a depth
that changes from exchange to exchange, so the table rises and falls) and
the semaphore file; it stops when the run has written its final semaphore
file or after the time limit (seconds)."""
import os
import sys
import time

folder, limit = sys.argv[1], float(sys.argv[2])
os.chdir(folder)
with open('grids/dem.asc') as f:
    lines = f.read().split('\n')
head, rows = lines[:6], [line.split() for line in lines[6:] if line.strip()]
depths = [1.0, 3.0, 0.5, 2.0, 5.0, 0.3]
end = time.time() + limit
exchanges = 0
while not os.path.exists('kavro.sem_Done'):
    if time.time() > end:
        sys.exit('the run did not finish in time')
    if not os.path.exists('partner.sem') and not os.path.exists('gwext.asc'):
        depth = depths[exchanges % len(depths)]
        body = [' '.join(v if v == '-9999' else '%.3f' % (float(v) - depth) for v in row) for row in rows]
        with open('gwext.tmp', 'w') as f:
            f.write('\n'.join(head + body) + '\n')
        os.rename('gwext.tmp', 'gwext.asc')
        with open('partner.sem', 'w') as f:
            f.write('Command=Continue\n')
        exchanges += 1
    time.sleep(0.02)
print('exchanges', exchanges)
