"""What the `live` experiment counts at the cuts: python3 -m unittest bench/test_live_passages.py"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import live_passages  # noqa: E402


def pieces(*texts: str) -> list[dict]:
    # One second of audio per piece; the cuts fall at whole seconds.
    return [{"begin_sample": 16000 * n, "end_sample": 16000 * (n + 1), "text": text, "engine_ms": 500}
            for n, text in enumerate(texts)]


REFERENCE = "the cat sat on the mat. then it slept all day long."
# The two sentences, the second starting after 1.5 s.
SPANS = [(0, 14000), (24000, 40000)]


class CutReportTest(unittest.TestCase):
    def test_what_is_counted_at_a_cut(self):
        cases = [
            # (what, whole text, live pieces, lost, doubled, live deleted, live inserted)
            ("a clean cut", REFERENCE, ["The cat sat on the mat.", "Then it slept all day long."], [], [], 0, 0),
            ("a word the live text drops at the cut", REFERENCE, ["The cat sat on the", "Then it slept all day long."],
             ["mat"], [], 1, 0),
            ("a word the whole text also misses is not lost to the cut", "the cat sat on the. then it slept all day long.",
             ["The cat sat on the", "Then it slept all day long."], [], [], 1, 0),
            ("a word heard on both sides of the cut", REFERENCE,
             ["The cat sat on the mat.", "Mat. Then it slept all day long."], [], ["mat"], 0, 1),
            ("a word dropped far from any cut is not the cut's", REFERENCE,
             ["The cat sat on the mat.", "Then it slept all long."], [], [], 0, 0),
        ]
        for what, whole, live, lost, doubled, deleted, inserted in cases:
            with self.subTest(what):
                (report,) = live_passages.cut_report(REFERENCE, whole, pieces(*live), SPANS)
                self.assertEqual(report.lost, lost)
                self.assertEqual(report.doubled, doubled)
                self.assertEqual(report.live_deleted, deleted)
                self.assertEqual(report.live_inserted, inserted)
                self.assertTrue(report.in_pause)

    def test_a_cut_inside_a_sentence_says_so(self):
        inside = [{"begin_sample": 0, "end_sample": 8000, "text": "The cat sat", "engine_ms": 1},
                  {"begin_sample": 8000, "end_sample": 40000, "text": "on the mat. Then it slept all day long.",
                   "engine_ms": 1}]
        (report,) = live_passages.cut_report(REFERENCE, REFERENCE, inside, SPANS)
        self.assertFalse(report.in_pause)
        self.assertEqual((report.lost, report.doubled), ([], []))


class ReplayTest(unittest.TestCase):
    def test_a_slow_engine_falls_behind_and_the_stop_waits_for_the_queue(self):
        fast = pieces("a", "b", "c")  # 0.5 s of work per second of audio
        self.assertEqual(live_passages.replay_at_real_time(fast, 3.0, 0.0), (0.0, 0.5))
        slow = [{**p, "engine_ms": 2000} for p in fast]  # twice real time
        behind, wait = live_passages.replay_at_real_time(slow, 3.0, 0.0)
        # Piece 1 done at 3 s, piece 2 (ready at 2 s) at 5 s: 2 s behind at the stop.
        self.assertAlmostEqual(behind, 2.0)
        self.assertAlmostEqual(wait, 4.0)


class PassagesTest(unittest.TestCase):
    def test_alignment_marks_insertions_and_deletions(self):
        self.assertEqual(live_passages.align(["a", "b", "c", "d"], ["a", "c", "d", "e"]),
                         [(0, 0), (1, None), (2, 1), (3, 2), (None, 3)])


if __name__ == "__main__":
    unittest.main()
