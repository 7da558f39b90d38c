"""The generated 10,000-entry ledger of bench/finance_ledger_gen.h, in Python,
for the end-to-end save benchmark: the same rounds of 20 entries (4
transfers, 1 reversal, 4 payments, 3 charges, 3 expenses, 1 settlement, 2
fundraising, 2 allocations), valid from the start, and the same book written
as an hledger journal (one transaction per entry that moves money; a
reversal posts the opposite of its target).

    finance_ledger_gen.py STATE_JSON JOURNAL [ROUNDS]
"""
import json
import sys

CATEGORIES = ["League Fees", "Referee Fees", "Tournament Entry Fees",
              "Coach Travel \u2014 Per Diem", "Coach Travel \u2014 Fuel",
              "Coach Travel \u2014 Hotel", "Coach Travel \u2014 Airfare",
              "Facility Rentals", "Winter Facility Fees", "Team Meals",
              "Team Equipment", "Post-Season Expenses"]
ACCOUNTS = ["Bank", "Venmo", "Zelle", "PayPal", "Cash App", "Petty cash",
            "Checks awaiting deposit", "PlayMetrics"]
DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]


def bench_date(day):
    year, month = 2025, 0
    while day >= DAYS[month]:
        day -= DAYS[month]
        month += 1
        if month == 12:
            month, year = 0, year + 1
    return "%04d-%02d-%02d" % (year % 10000, month + 1, day + 1)


def players(n=18):
    return [{"id": "p%d" % i, "name": "Player %d" % i} for i in range(n)]


def bench_state(rounds=500):
    roster = players()
    entries = []
    add = entries.append

    def player(i):
        return roster[i % len(roster)]["id"]

    def expense(id_, date, account, k):
        e = {"id": id_, "type": "expense", "amount": 900, "date": date, "account": account,
             "category": CATEGORIES[k % 12], "payee": "Vendor",
             "allocations": [{"playerId": player(k + p), "amount": 300} for p in range(3)],
             "receiptRequired": True}
        if account == "Payable":
            e["receipt"] = "R-" + id_
        return e

    for r in range(rounds):
        d = bench_date(r * 2 // 3)
        p = "r%d-" % r
        if r == 0:
            for a in ACCOUNTS:
                add({"id": "open-" + a, "type": "opening", "amount": 1000000000, "date": d,
                     "account": a})
        else:
            for i in range(4):
                add({"id": p + "pay%d" % i, "type": "payment", "amount": 2500 + i, "date": d,
                     "account": ACCOUNTS[(r + i) % 8], "playerId": player(r + i),
                     "method": "check"})
            for i in range(3):
                add({"id": p + "chg%d" % i, "type": "charge", "amount": 4000, "date": d,
                     "playerId": player(r * 3 + i)})
            add({"id": p + "f0", "type": "fundraising", "amount": 5000, "date": d,
                 "account": ACCOUNTS[r % 8], "source": "Bake sale"})
        add({"id": p + "f1", "type": "fundraising", "amount": 3000, "date": d,
             "account": "Venmo", "source": "Car wash %d" % (r % 5)})
        add({"id": p + "a0", "type": "allocation", "amount": 1000, "date": d,
             "playerId": player(r), "source": "Car wash 0" if r == 0 else "Bake sale"})
        add({"id": p + "a1", "type": "allocation", "amount": 500, "date": d,
             "playerId": player(r + 1), "source": "Car wash %d" % (r % 5)})
        add(expense(p + "e0", d, "Payable", r))
        add(expense(p + "e1", d, "Payable", r + 1))
        add(expense(p + "e2", d, ACCOUNTS[r % 8], r + 2))
        add({"id": p + "s0", "type": "settlement", "amount": 900, "date": d, "account": "Bank",
             "claimId": p + "e0"})
        for i in range(4):
            add({"id": p + "t%d" % i, "type": "transfer", "amount": 700 + i, "date": d,
                 "account": ACCOUNTS[(r + i + 1) % 8], "from": ACCOUNTS[(r + i) % 8]})
        add({"id": p + "rev", "type": "reversal", "amount": 900, "date": d,
             "reversalOf": p + "e2", "note": "entered twice"})
    return {"version": 1, "players": roster,
            "budget": {c: 0 for c in CATEGORIES},
            "book": {"version": 1, "playerIds": [p["id"] for p in roster],
                     "categories": CATEGORIES, "entries": entries}}


def account_name(name):
    return "assets:" + name.lower().replace(" ", "-")


def postings(e):
    """The balanced postings of one entry, in cents."""
    a, t = e["amount"], e["type"]
    if t == "opening":
        return [(account_name(e["account"]), a), ("equity:opening", -a)]
    if t == "payment":
        return [(account_name(e["account"]), a), ("income:family:" + e["playerId"], -a)]
    if t == "charge":
        return [("receivable:" + e["playerId"], a), ("income:fees", -a)]
    if t == "expense":
        out = [("expenses:" + e["category"].replace("\u2014", "-"), s["amount"])
               for s in e["allocations"]]
        source = "liabilities:payable" if e["account"] == "Payable" else account_name(e["account"])
        return out + [(source, -a)]
    if t == "settlement":
        return [("liabilities:payable", a), (account_name(e["account"]), -a)]
    if t == "fundraising":
        return [(account_name(e["account"]), a), ("income:fundraising:" + e["source"], -a)]
    if t == "allocation":
        return [("income:fundraising:" + e["source"], a), ("receivable:" + e["playerId"], -a)]
    if t == "transfer":
        return [(account_name(e["account"]), a), (account_name(e["from"]), -a)]
    return []


def journal(state, out):
    by_id = {}
    for e in state["book"]["entries"]:
        by_id[e["id"]] = e
        lines = postings(e)
        if e["type"] == "reversal":
            lines = [(name, -cents) for name, cents in postings(by_id[e["reversalOf"]])]
        out.write("%s %s ; id:%s\n" % (e["date"], e["type"], e["id"]))
        for name, cents in lines:
            sign = "-" if cents < 0 else ""
            out.write("    %s  %s$%d.%02d\n" % (name, sign, abs(cents) // 100, abs(cents) % 100))
        out.write("\n")


if __name__ == "__main__":
    state = bench_state(int(sys.argv[3]) if len(sys.argv) > 3 else 500)
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        json.dump(state, f, ensure_ascii=False, separators=(",", ":"))
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        journal(state, f)
