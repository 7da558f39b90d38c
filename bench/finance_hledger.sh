#!/bin/sh
# Beside the ledger validation benchmark: `hledger check` on an equivalent
# journal of 10,000 transactions (payments, charges, expenses, fundraising,
# 2,000 transfers, 500 corrections), median of 7 runs in milliseconds.
# Usage: bench/finance_hledger.sh
set -eu
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 - "$dir/team.journal" <<'PY'
import sys, datetime
out = open(sys.argv[1], "w")
accounts = ["bank", "venmo", "zelle", "paypal", "cashapp", "petty", "checks", "playmetrics"]
day = datetime.date(2025, 1, 1)
def tx(i, desc, postings):
    d = day + datetime.timedelta(days=i // 30)
    out.write(f"{d} {desc} ; id:t{i}\n")
    for account, cents in postings:
        sign = "-" if cents < 0 else ""
        out.write(f"    {account}  {sign}${abs(cents) // 100}.{abs(cents) % 100:02d}\n")
    out.write("\n")
for i, a in enumerate(accounts):
    tx(i, "opening", [(f"assets:{a}", 1000000000), ("equity:opening", -1000000000)])
i = len(accounts)
while i < 10000:
    k = i % 20
    a, b = accounts[i % 8], accounts[(i + 1) % 8]
    if k < 4:
        tx(i, "transfer", [(f"assets:{b}", 700 + k), (f"assets:{a}", -(700 + k))])
    elif k == 4:
        tx(i, "correction", [("expenses:meals", -900), (f"assets:{a}", 900)])
    elif k < 9:
        tx(i, "payment", [(f"assets:{a}", 2500), (f"income:family:p{i % 18}", -2500)])
    elif k < 12:
        tx(i, "charge", [(f"receivable:p{i % 18}", 4000), ("income:fees", -4000)])
    elif k < 15:
        tx(i, "expense", [("expenses:meals", 300), ("expenses:meals", 300), ("expenses:meals", 300), (f"assets:{a}", -900)])
    elif k == 15:
        tx(i, "settlement", [("liabilities:payable", 900), ("assets:bank", -900)])
    elif k < 18:
        tx(i, "fundraising", [(f"assets:{a}", 3000), ("income:fundraising", -3000)])
    else:
        tx(i, "allocation", [("income:fundraising", 1000), (f"receivable:p{i % 18}", -1000)])
    i += 1
PY
times=""
for run in 1 2 3 4 5 6 7; do
  start=$(date +%s%N)
  hledger -f "$dir/team.journal" check >/dev/null
  end=$(date +%s%N)
  times="$times $(( (end - start) / 1000000 ))"
done
echo "hledger check, 10,000 transactions: median $(echo $times | tr ' ' '\n' | sort -n | sed -n 4p) ms (runs:$times)"
