"""Runs the tidepool program for the smoke tests.

A run lasts until tidepool has printed every text it waits for, however
slowly the domain comes up on a loaded machine, and is then stopped; only a
failing run waits out the patience, and then says what it waited for and what
it got.
"""
import os
import re
import selectors
import subprocess
import sys
import time

# Only a failing run waits this long (sanitizer builds on a loaded machine are
# slow).  A run given no --run-for of its own gets one a little longer, so that
# tidepool ends by itself should the test be killed first.
PATIENCE_S = 60
BACKSTOP_MS = (PATIENCE_S + 30) * 1000


def fail(args, message, out):
    sys.exit(f'tidepool {" ".join(args)}: {message}\n--- its output ---\n{out}')


def run_until(tidepool, args, texts, status=None, counts=None, until=None, stderr_apart=False):
    """Runs tidepool with |args| until its output holds every one of |texts|,
    and each pattern of |counts| (a regular expression) at least as often as
    it says, and |until| (a predicate of the output) holds, then stops it.
    With a |status|, the run must instead end by itself with that status, its
    output holding them.  With |stderr_apart|, only standard output is read
    (standard error is dropped).  Returns the output."""
    counts = counts or {}
    if not any(a.startswith('--run-for') for a in args):
        args = [*args, '--run-for', str(BACKSTOP_MS)]
    proc = subprocess.Popen([tidepool, *args], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL if stderr_apart else subprocess.STDOUT)
    out = ''

    def holds_all():
        return all(t in out for t in texts) and all(
            len(re.findall(p, out)) >= n for p, n in counts.items()) and (until is None or until(out))

    def awaited():
        missing = [repr(t) for t in texts if t not in out]
        missing += [f'{n} times {p!r}' for p, n in counts.items() if len(re.findall(p, out)) < n]
        if until is not None and not until(out):
            missing.append(until.__doc__)
        if status is not None:
            missing.append(f'the end with status {status}')
        return ', '.join(missing)

    deadline = time.monotonic() + PATIENCE_S
    with selectors.DefaultSelector() as selector:
        selector.register(proc.stdout, selectors.EVENT_READ)
        try:
            while status is not None or not holds_all():
                left = deadline - time.monotonic()
                if left <= 0:
                    fail(args, f'waited {PATIENCE_S} s for {awaited()}; it is still running', out)
                if not selector.select(left):
                    continue
                chunk = os.read(proc.stdout.fileno(), 65536)
                if chunk:
                    out += chunk.decode(errors='replace')
                    continue
                ended = proc.wait()
                if ended != status or not holds_all():
                    fail(args, f'waited for {awaited()}; it ended with status {ended}', out)
                break
        finally:
            proc.kill()
            proc.wait()
    return out


def expect_refusal(tidepool, args, text='usage:'):
    """A run refused at once: status 2 and |text| on stderr."""
    done = subprocess.run([tidepool, *args], capture_output=True, text=True,
                          timeout=PATIENCE_S, check=False)
    if done.returncode != 2 or text not in done.stderr:
        fail(args, f'must be refused with status 2 and {text!r}; got status {done.returncode}',
             done.stderr)
