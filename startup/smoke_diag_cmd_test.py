#!/usr/bin/env python3
"""The whole domain with the host's command packets (--diag-cmd) and the
version table entry the simulated root domain prints.  Each run lasts until
tidepool has printed what it waits for (smoke_run.py).

Usage: smoke_diag_cmd_test.py TIDEPOOL
"""
import os
import re
import shlex
import sys

from smoke_run import expect_refusal, fail, run_until

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'README.md')
TEXT_READ = re.compile(r'read: status 0 \(text\), ([0-9]+) bytes\n((?:\[root\]   [^\n]*\n)*)')


def readme_msg_mask_example():
    """The README's --msg-mask 7:0x1C example, as run.sh's arguments."""
    with open(README, encoding='utf-8') as readme:
        lines = [l for l in readme if re.match(r'\./run\.sh .*--msg-mask 7:0x1C', l)]
    if len(lines) != 1:
        sys.exit(f'README.md holds {len(lines)} lines with the --msg-mask 7:0x1C example, not 1')
    args = shlex.split(lines[0].split('#')[0])[1:]
    # Its own --run-for goes: the run lasts until the messages have come,
    # however slowly a loaded machine brings the domain up.
    if '--run-for' in args:
        at = args.index('--run-for')
        del args[at:at + 2]
    return args


def text_read(out):
    """(bytes the read answered, bytes of its text printed)"""
    match = TEXT_READ.search(out)
    if match is None:
        return 0, 0
    return int(match.group(1)), len(match.group(2).replace('[root]   ', ''))


def text_read_printed_whole(out):
    """the whole text of the read printed"""
    answered, printed = text_read(out)
    return answered > 0 and printed >= answered


def main():
    tidepool = sys.argv[1]
    run_until(tidepool, [], ['smem item 469 (key 0xffff) write at 1408, 128 bytes: "11:'])

    # The built-in commands of subsystem 18 at the default codes: the test
    # table (0x3001, 0x3040-0x3041, 0x3004) and the version-2 table (0x3002)
    # are announced at start, and the test command's echo (sub-command 2)
    # answers.
    run_until(tidepool, ['--diag-cmd', '4B1201300200'], [
        'diag table row class 0xff ssid 18 codes 0x3001-0x3001',
        'diag table row class 0xff ssid 18 codes 0x3040-0x3041',
        'diag table row class 0xff ssid 18 codes 0x3004-0x3004',
        'diag table row class 0x80 ssid 18 codes 0x3002-0x3002',
        'diag-cmd [4b 12 01 30 02 00] answer: rsp 4b ssid=18 cmd=0x3001 body=[02 00]'])

    # Sub-command 0 starts two stress tasks (kind 3 three times, kind 16
    # twice), whose message 0xF8004058 and log records print decoded;
    # sub-command 12, mode 2 creates test buffer log 0x82 of 4096 bytes.
    run_until(tidepool, [
        '--msg-mask', '7:0x1C', '--log-code', '0x115F',
        '--diag-cmd', '4B1201300000020000000300C8000300000000000000000000001000C80002'
                      '0000000000000000000000',
        '--diag-cmd', '4B1201300C000282000000100000'], [
        'diag ring msg index=0x80b',
        'args=[0x3 0x0 0x3]',
        'diag ring log 0x115f streams=0x1',
        'answer: rsp 4b ssid=18 cmd=0x3001 body=[0c 00 02 82 00 00 00 10 00 00 00]',
        'args=[0x82 0x1000]'])

    # The ring-log commands at the default base 0x3100: list the logs, open
    # "diagUlogDT" (log 1) and read its text (mode 0).
    run_until(tidepool, ['--diag-cmd', '4B4D04310000000000000000',
                         '--diag-cmd', '4B4D013164696167556C6F67445400',
                         '--diag-cmd', '4B4D0531010000000000000000'], [
        'list: result 0', 'diagUlogDT', 'open: log 1 (opened)', 'read: status 0 (text)'])

    # The README's --msg-mask example, run as it is written there, prints the
    # stress task's messages: shrunk ones (an index and its arguments) and
    # formatted ones with their text, the text's line feed escaped.
    run_until(tidepool, readme_msg_mask_example(), [
        'diag ring msg index=0x80b', 'diag ring ext ssid=7 line=',
        r'MSG_SPRINTF_3 Iter 1 uid 1 num_iter 2\n" Diag_LSM_test'])

    # A long answer prints whole, one prefixed line per line of its text:
    # the read of "TMS STARTUP" (open it, then read log 1 in mode 0).  Each
    # answer is printed once, on the host's line.
    args = ['--diag-cmd', '4B4D0131544D53205354415254555000',
            '--diag-cmd', '4B4D0531010000000000000000']
    out = run_until(tidepool, args, ['Task sr_notif_worker started'], until=text_read_printed_whole)
    answered, printed = text_read(out)
    if answered < 600 or printed != answered:
        fail(args, f'the read of {answered} bytes printed {printed}', out)
    if 'diag rsp 4b ssid=77' in out:
        fail(args, "an answer to the host was also printed as the root domain's", out)

    # A packet still waiting when the run ends is named: 00 has no table, the
    # second waits behind it.
    run_until(tidepool, ['--diag-cmd', '00@100', '--diag-cmd', '4B1201300200', '--run-for', '1000'], [
        'diag-cmd [00]: never sent, the run ended first',
        'diag-cmd [4b 12 01 30 02 00]: never sent, the run ended first'], status=0)

    # Kind 1 is refused; the crash follows the second command at once.
    run_until(tidepool, ['--diag-cmd', '4B25031201', '--diag-cmd=4B2503120000'], [
        'crash injection of image 0x12 refused: kind 1',
        'text="Crash injected via Diag"'], status=70)

    for bad in ['4B2', '4G25', '4B25@', '4B25@1s']:
        expect_refusal(tidepool, ['--diag-cmd', bad])


if __name__ == '__main__':
    main()
