#!/usr/bin/env python3
"""The whole domain: it comes up, its start-up reaches the root domain, and a
--run-for run ends it cleanly.  Each run lasts until tidepool has printed what
it waits for (smoke_run.py).

Usage: smoke_test.py TIDEPOOL
"""
import re
import subprocess
import sys

from smoke_run import PATIENCE_S, expect_refusal, fail, run_until

RESOURCE_CALL = r'/dev/npa m=282 \('


def main():
    tidepool = sys.argv[1]
    # The report, start-up complete included, goes to standard output, so
    # that a pipe can filter it.
    run_until(tidepool, [], ['[root] kernel up', 'root blob registered, domain blob registered',
                             '[velo] pd_dump_init',
                             '[root] start-up complete: every init group has run'],
              stderr_apart=True)
    # The end of the run stops the domain cleanly, whatever it was doing; its
    # line is the only one on standard error.
    args = ['--run-for', '300']
    done = subprocess.run([tidepool, *args], capture_output=True, text=True,
                          timeout=PATIENCE_S, check=False)
    if done.returncode != 0 or done.stderr != 'velo_exit status=0\n' or \
            '[root] kernel up' not in done.stdout:
        fail(args, f'ended with status {done.returncode}; standard error must hold only '
             'the end line, standard output the report',
             f'--- stdout:\n{done.stdout}--- stderr:\n{done.stderr}')

    # The kernel runtime registers the PDC upcalls before the domain's entry;
    # group 1 opens the PDC driver once and starts UIST.
    args = ['--trace']
    out = run_until(tidepool, args, ['[root] device tree:', 'callback thread UIST runs'])
    entry = out.find('[root] device tree:')
    for method in (144, 145, 146):
        at = out.find(f'h=4 <kernel> m={method} (')
        if at == -1 or at > entry:
            fail(args, f'upcall method {method} not registered before the entry', out)
    pdc_opens = len(re.findall(r'/dak/pdcInt m=2 ', out))
    if pdc_opens != 1:
        fail(args, f'/dak/pdcInt opened {pdc_opens} times, not once', out)

    # The root watchdog pings every second and each ping is reported back; the
    # domain's dump region, name and subsystem-event listener reach the root,
    # and the notifier registers the root client of the domain's node,
    # reporting UP, and the domain asks the locator for its acknowledgement
    # time-out.  The resource graph makes one root-side resource per offered
    # resource.
    out = run_until(tidepool, args, [
        'h=4 /dev/dog m=2 (', '/dev/dog m=258 () -> 0', 'h=4 dump/ m=2 (0x',
        'h=4 /dev/procinfo m=2 (', '/dev/procinfo m=256 (0x1 0x2 ', 'h=4 sys_m_listen/USER m=2 (',
        'service locator: answered "tms/servreg" from offset 1',
        'h=4 /dev/servnotif m=2 (', 'servnotif 266: start-up root client 1 "zel/modem/tidepool"',
        'servnotif 265: root client 1 "zel/modem/tidepool" is 0x1fffffff',
        'h=4 /dev/npa m=2 (', '/dev/npa m=256 (', '/dev/npa m=257 (',
        '[root] npa: offers "/clk/cpu"', '[root] npa: thread npadak_evth'],
        counts={RESOURCE_CALL: 3})
    if out.find('servnotif 266: start-up root client 1') > out.find('servnotif 265: root client 1'):
        fail(args, 'the root client was reported (265) before it was listed (266)', out)
    resource_calls = len(re.findall(RESOURCE_CALL, out))
    if resource_calls != 3:
        fail(args, f'/dev/npa m=282 called {resource_calls} times, not 3', out)

    expect_refusal(tidepool, ['--bogus'])
    expect_refusal(tidepool, ['--config', '/nonexistent.cfgimg'], 'cannot read configuration image')
    # A run whose end does not fit the clock would never end: refused at once.
    for ms in ['99999999999999', '18446744073709551615', '18446744073709551616']:
        expect_refusal(tidepool, ['--run-for', ms])

    # A peer on node 1 reaches the ping service through the router: pong, the
    # whole 8192-byte echo, then the burst's response and ten indications; the
    # trace shows each datagram's wex header.  (Port 0x100 is the locator
    # peer's, on node 2.)
    run_until(tidepool, ['--ping-peer', '--trace'], [
        'pong "pong"', '8192 bytes echoed, intact',
        'got wex response txn 3 msg 0x0023 payload 7',
        'got wex indication txn 10 msg 0x0024 payload 37',
        'burst of 10 indications complete',
        '-> 1:0x101, 21 bytes: wex response txn 1 msg 0x0020 payload 14'])


if __name__ == '__main__':
    main()
