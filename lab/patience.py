"""How long the laboratory waits, scaled with the machine it runs on.

The lab waits on conditions (a server that answers, a pid file, a log line, a process that ended).
Where a wait keeps a limit, the limit is only there to end a hang: it is generous, and it grows on a
machine with few cores, where 35 school networks and a build beside them make every start slower.
The cores are those this process may run on (a `taskset` narrows them), not the machine's.
"""

import os

CORES = len(os.sched_getaffinity(0))

# 1 on 8 cores and more, 4 on 2 cores, 8 on one.
SCALE = max(1.0, 8.0 / CORES)

# How many scenarios run at once: each spends most of its time waiting on its daemons and its
# network, and its bursts of work (starting squid, nginx, a pass) fit four to a core.
SLOTS = max(4, 4 * CORES)


def hang(seconds):
    """A limit that only a hang reaches: `seconds` on a large machine, more on a small one."""
    return seconds * SCALE
