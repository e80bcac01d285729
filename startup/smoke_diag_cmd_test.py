#!/usr/bin/env python3
"""The whole domain with the host's command packets (--diag-cmd) and the
version table entry the simulated root domain prints.  Each run lasts until
tidepool has printed what it waits for (smoke_run.py).

Usage: smoke_diag_cmd_test.py TIDEPOOL
"""
import sys

from smoke_run import expect_refusal, run_until


def main():
    tidepool = sys.argv[1]
    run_until(tidepool, [], ['smem item 469 (key 0xffff) write at 1408, 128 bytes: "11:'])

    # The built-in commands of subsystem 18 at the default codes: the test
    # table (0x3001, 0x3040-0x3041, 0x3004) and the version-2 table (0x3002)
    # are announced at start, and the test command's echo (sub-command 2)
    # answers.
    run_until(tidepool, ['--diag-cmd', '4B1201300200'], [
        'diag table row class 0xff ssid 18 codes 12289-12289',
        'diag table row class 0xff ssid 18 codes 12352-12353',
        'diag table row class 0xff ssid 18 codes 12292-12292',
        'diag table row class 0x80 ssid 18 codes 12290-12290',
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

    # Kind 1 is refused; the crash follows the second command at once.
    run_until(tidepool, ['--diag-cmd', '4B25031201', '--diag-cmd=4B2503120000'], [
        'crash injection of image 0x12 refused: kind 1',
        'text="Crash injected via Diag"'], status=70)

    for bad in ['4B2', '4G25', '4B25@', '4B25@1s']:
        expect_refusal(tidepool, ['--diag-cmd', bad])


if __name__ == '__main__':
    main()
