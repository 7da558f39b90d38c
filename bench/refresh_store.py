#!/usr/bin/env python3
"""Writes a demo store N times the seeded one: N-1 more copies of every player,
game, practice and message (events moved a few hours later each copy, so they
stay in the refresh's window and every player answers for every event).

Usage: refresh_store.py SEEDED_FILE OUT_FILE [N]"""
import copy
import datetime
import json
import sys


def shifted(text, hours):
    if not isinstance(text, str) or len(text) < 19:
        return text
    stamp = datetime.datetime.strptime(text[:19], "%Y-%m-%dT%H:%M:%S")
    return (stamp + datetime.timedelta(hours=hours)).strftime("%Y-%m-%dT%H:%M:%S") + text[19:]


def main():
    src, out = sys.argv[1], sys.argv[2]
    times = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    state = json.load(open(src))
    players = state["team"]["team_players"]
    originals = copy.deepcopy(players)
    for n in range(1, times):
        for tp in copy.deepcopy(originals):
            pid = tp["player_id"] + 100 * n
            tp["player_id"] = pid
            tp["player"]["id"] = pid
            tp["player"]["first_name"] += str(n)
            players.append(tp)
    next_id = 500000
    for name in ("games", "practices", "messages"):
        base = copy.deepcopy(state[name])
        for n in range(1, times):
            for item in copy.deepcopy(base):
                item["id"] = next_id
                next_id += 1
                for key in ("start_datetime", "end_datetime", "start_time", "end_time"):
                    if key in item:
                        item[key] = shifted(item[key], 2 * n)
                state[name].append(item)
        for item in state[name]:
            rows = item.get("player_availability")
            if rows:
                item["player_availability"] = [
                    dict(r, player_id=r["player_id"] + 100 * k) for k in range(times) for r in rows]
    json.dump(state, open(out, "w"), indent=1)


main()
