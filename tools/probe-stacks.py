#!/usr/bin/env python3
"""Sums the probe's stack samples (SORVI_PROBE_STACKS) per program.

    probe-stacks.py STACKS OLD_PROGRAM NEW_PROGRAM [MIN_TURN_MS] [TOP]

Samples are told apart by process (its libc base); bench_app_run runs the
programs in turns, so the first, third ... process is OLD_PROGRAM's. Samples
of the shutdown and of the benchmark's own trim are left out. Each frame is
counted once per sample it appears in.
"""
import sys, re, subprocess, collections
path = sys.argv[1]; bins = sys.argv[2:4]; minturn = int(sys.argv[4]) if len(sys.argv) > 4 else 30
samples = []; cur = None
for line in open(path, errors='replace'):
    line = line.rstrip('\n')
    if line.startswith('turn '):
        cur = [int(line[5:])]; samples.append(cur)
    elif cur is not None: cur.append(line)
# process identity: libc base
order = []; proc = {}
def base(s):
    for f in s[1:]:
        m = re.match(r'.*libc\.so\.6\(.*\+(0x[0-9a-f]+)\)\[(0x[0-9a-f]+)\]', f)
        if m: return int(m.group(2),16) - int(m.group(1),16)
for s in samples:
    b = base(s)
    if b not in proc: proc[b] = len(proc); order.append(b)
    s.append(proc[b])
skip = ('malloc_trim', '~SorviMusicGUIApp', 'QWidget5close', 'StartupPrewarm')
for which in (0, 1):
    sel = [s for s in samples if s[-1] % 2 == which and s[0] >= minturn]
    addrs = set()
    for s in sel:
        for f in s[1:-1]:
            m = re.match(r'.*/sorvi\(\+(0x[0-9a-f]+)\)', f)
            if m: addrs.add(m.group(1))
    addrs = sorted(addrs); names = {}
    if addrs:
        out = subprocess.run(['addr2line', '-f', '-C', '-e', bins[which]] + addrs, capture_output=True, text=True).stdout.split('\n')
        for i, a in enumerate(addrs): names[a] = out[2*i][:120]
    cache = {}
    def name(f):
        m = re.match(r'.*/sorvi\(\+(0x[0-9a-f]+)\)', f)
        if m: return names.get(m.group(1), f)
        m = re.match(r'(.*)\((.*)\+0x[0-9a-f]+\)', f)
        if m and m.group(2):
            if m.group(2) not in cache:
                cache[m.group(2)] = subprocess.run(['c++filt', m.group(2)], capture_output=True, text=True).stdout.strip()[:120]
            return cache[m.group(2)]
        return re.sub(r'\[0x[0-9a-f]+\]', '', f.split('/')[-1])[:120]
    incl = collections.Counter(); n = 0
    for s in sel:
        fr = [name(f) for f in s[1:-1]]
        if any(any(k in x for k in skip) for x in fr) or any(any(k in f for k in skip) for f in s[1:-1]): continue
        n += 1
        for x in set(fr): incl[x] += 1
    print('=== program', bins[which], n, 'samples')
    for x, c in incl.most_common(int(sys.argv[5]) if len(sys.argv) > 5 else 60): print(c, x)
