#!/usr/bin/env python3
"""Cases for tools/check-layers: each plants one include in a file of a given
folder and says whether the layer check must refuse it."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, 'check-layers')

# (file as if at, included header, refused)
CASES = [
    ('core/heap/heap.cpp', 'health/health.h', True),             # upward
    ('tasks/timer_client.cpp', 'core/core.h', True),              # upward
    ('core/heap/heap.cpp', 'tasks/timer_internal.h', True),       # bypasses tasks/tasks.h
    ('core/heap/heap.cpp', 'tasks/tasks.h', False),               # public header below
    ('core/heap/heap.cpp', 'core/ulog/ulog_internal.h', False),   # own folder
    ('devaccess/devcfg.cpp', 'base/fatal.h', False),              # the bottom of the domain
    ('base/qword.cpp', 'devaccess/devaccess.h', True),            # nothing sits below base/
    ('platform/dak.cpp', 'base/fatal.h', True),                   # the stand-in sits below all
    ('diagnostics/lsm/diag_lsm_rx.cpp', 'startup/startup.h', True),  # upward, from below the top
    ('core/heap/heap.cpp', 'platform/sim/kernel.h', True),        # test controls: tests only
    ('core/heap/heap_test.cpp', 'platform/sim/kernel.h', False),
    ('core/heap/heap_test.cpp', 'health/testing/crash_expect.h', False),
    ('core/heap/heap_test.cpp', 'health/err_coredump.h', True),   # tests keep the layers too
    ('ipc/wesv/wesv_task_test.cpp', 'tasks/tasks_test_support.h', False),
    ('platform/start/start_main.cpp', 'startup/startup.h', False),  # the start code stands apart
    ('rfcard/host/host.cpp', 'health/health.h', False),           # rfcard stands apart
]


def refused(as_path, header):
    with tempfile.NamedTemporaryFile('w', suffix='.cpp', delete=False) as f:
        f.write(f'#include <cstdint>\n\n#include "{header}"\n')
        path = f.name
    try:
        result = subprocess.run([sys.executable, CHECK, '--file', path, '--as', as_path],
                                capture_output=True, text=True)
    finally:
        os.unlink(path)
    return result.returncode != 0


def main():
    failures = [case for case in CASES if refused(case[0], case[1]) != case[2]]
    for as_path, header, expected in failures:
        print(f'FAIL: {as_path} including "{header}" should be '
              f'{"refused" if expected else "accepted"}')
    print(f'{len(CASES) - len(failures)} of {len(CASES)} cases as expected')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
