#!/usr/bin/env python3
"""Runs the planted test program (planted_test.cpp) the ways a person or CTest
runs a test program, and checks the shared test main's verdicts: run whole,
every test in its own child; with a filter or when listing, in-process.

Usage: check_test_main.py PLANTED_TESTS
"""
import os
import re
import subprocess
import sys

FAILED_ENTRY = re.compile(r'^\[  FAILED  \] (\S+)$', re.M)
IN_CHILDREN = 'each in a child process'
WHOLE_RUN_FAILURES = {'Planted.Fails', 'Planted.Crashes'}

# name, arguments, extra environment, exits 0, tests listed as failed,
# runs in children, texts the output must hold
CASES = [
    ('whole run reports the planted failures', [], {}, False, WHOLE_RUN_FAILURES, True,
     ['planted failure', 'killed by signal', '[  PASSED  ] 8 tests.', '2 FAILED TESTS',
      '[  SKIPPED ] PlantedSkip.SkipsItself']),
    ('one job at a time gives the same verdict', ['--tp_jobs=1'], {}, False,
     WHOLE_RUN_FAILURES, True, ['at most 1 at once']),
    ('jobs from the environment', [], {'TP_TEST_JOBS': '2'}, False, WHOLE_RUN_FAILURES, True,
     ['at most 2 at once']),
    ('disabled tests on request, a hung one killed at its deadline',
     ['--gtest_also_run_disabled_tests', '--tp_timeout=1'], {}, False,
     WHOLE_RUN_FAILURES | {'Planted.DISABLED_FailsWhenRunOnRequest',
                           'Planted.DISABLED_HangsWhenRunOnRequest'}, True,
     ['DISABLED_HangsWhenRunOnRequest (timed out after 1 s']),
    ('a filter runs in-process', ['--gtest_filter=Planted.Passes'], {}, True, set(), False,
     ['[  PASSED  ] 1 test.']),
    ('a failing filtered test fails', ['--gtest_filter=Planted.Fails'], {}, False,
     {'Planted.Fails'}, False, []),
    ('one process shares state between tests', ['--gtest_filter=PlantedIsolation.*'], {},
     False, {'PlantedIsolation.SecondSeesFreshState'}, False, []),
    ('in-process on request, where a crash ends the run', ['--tp_in_process'], {}, False,
     set(), False, ['[ RUN      ] Planted.Crashes']),
    ('a filter from the environment runs in-process', [], {'GTEST_FILTER': '*PlantedParam*'},
     True, set(), False, ['[  PASSED  ] 2 tests.']),
    ('listing runs in-process', ['--gtest_list_tests'], {}, True, set(), False,
     ['PlantedTyped/0.', 'Values/PlantedParam.']),
    ('bad job count is refused', ['--tp_jobs=0'], {}, False, set(), False,
     ['--tp_jobs=0: give a whole number from 1 to 4096']),
    ('bad timeout is refused', ['--tp_timeout=x'], {}, False, set(), False,
     ['--tp_timeout=x: give a whole number']),
    ('one report file cannot hold children', ['--gtest_output=xml:/dev/null'], {}, False, set(),
     False, ['--gtest_output needs the tests in one process']),
]


def run_case(program, case):
    name, args, env, exits_0, failed, in_children, texts = case
    environment = {k: v for k, v in os.environ.items() if not k.startswith(('GTEST_', 'TP_TEST'))}
    environment.update(env)
    result = subprocess.run([program] + args, env=environment, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, timeout=300)
    out = result.stdout
    problems = []
    if (result.returncode == 0) != exits_0:
        problems.append(f'exit status {result.returncode}, expected {"0" if exits_0 else "non-zero"}')
    if set(FAILED_ENTRY.findall(out)) != failed:
        problems.append(f'failed tests listed {sorted(set(FAILED_ENTRY.findall(out)))}, '
                        f'expected {sorted(failed)}')
    if (IN_CHILDREN in out) != in_children:
        problems.append('ran in-process' if in_children else 'ran in children')
    problems += [f'output lacks "{text}"' for text in texts if text not in out]
    return name, problems, out


def main(argv):
    failures = 0
    for case in CASES:
        name, problems, out = run_case(argv[1], case)
        if problems:
            failures += 1
            print(f'FAIL {name}: ' + '; '.join(problems))
            print(out)
        else:
            print(f'ok   {name}')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
