"""The figures page keeps every figure a benchmark prints: the lines
bench/figures.py writes are read back by bench/report.py into the table of
their benchmark, with its command, load and commit, and aims judged; a
benchmark that failed, printed nothing or is not in the template shows as such.
usage: bench_report_test.py BENCH_DIR"""

import contextlib
import io
import sys
import unittest


def printed(call, *args):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        call(*args)
    return out.getvalue().splitlines(keepends=True)


class BenchReport(unittest.TestCase):
    def run_log(self):
        log = ["commit: abc1234\n", "machine: 2 CPUs, Test CPU, Linux 6.1\n", "date: 2026-01-01 00:00 UTC\n",
               "bench: codec | gbench_figures.py codec_bench\n", "load: start 1.00 2.00 3.00\n",
               "a line for people\n"]
        log += printed(figures.figure, "BM_CodecWrite", [130, 110, 100, 120, 105], "ns", "≤ 100")
        log += printed(figures.figure, "BM_CodecRead", [0.5, 0.25, 0.75], "µs")
        log += ["load: end 1.50 2.00 3.00\n", "bench: lock | run.sh\n",
                "load: start 4.00 4.00 4.00\n", "load: end 5.00 4.00 4.00\n",  # one program, then another
                "load: start 6.00 4.00 4.00\n", "load: end 7.00 4.00 4.00\n",
                "bench failed: slider-step | the build of 641e836\n", "bench: text | text_bench.py\n"]
        log += printed(figures.ratio, "text / graphical", 0.26, "≤ 0.1")
        log += printed(figures.ratio, "start-up, text / bare", 1.5, "≤ 2")
        log += ["bench: portd | run.sh\n", "bench failed: portd | exit 3\n", "bench: newcomer | new_bench\n"]
        log += printed(figures.spread, "its figure", 1, 2, 3, "ms")
        return log

    def setUp(self):
        self.page = report.page(*report.parse(self.run_log()), "bench/report.py --out docs/benchmarks.md")

    def section(self, title):
        start = self.page.index(title)
        end = self.page.find("\n## ", start + 1)
        return self.page[start:end if end >= 0 else None]

    def test_figures_keep_their_spread_unit_and_aim(self):
        codec = self.section("## CodecWrite and CodecRead")
        self.assertIn("| BM_CodecWrite | 100 | 110 | 130 | ns | ≤ 100 (**not met**) |", codec)
        self.assertIn("| BM_CodecRead | 0.250 | 0.500 | 0.750 | µs |  |", codec)
        self.assertIn("`gbench_figures.py codec_bench`: load 1.00 2.00 3.00 at the start, "
                      "1.50 2.00 3.00 at the end; commit abc1234.", codec)
        self.assertNotIn("a line for people", self.page)

    def test_ratios_are_judged_against_their_aims(self):
        text = self.section("## The text panel")
        self.assertIn("| text / graphical | 0.26 | ≤ 0.1 (**not met**) |", text)
        self.assertIn("| start-up, text / bare | 1.50 | ≤ 2 (met) |", text)

    def test_what_could_not_give_figures_says_why(self):
        cases = {"## The lock thread's sleep": "It printed no figure lines",
                 "## A slider step in the graphical panel": "**It failed** (the build of 641e836)",
                 "## The port service": "**It failed** (exit 3)",
                 "## Start-up of the graphical panel": "Not run."}
        for title, told in cases.items():
            with self.subTest(title):
                self.assertIn(told, self.section(title))

    def test_a_benchmark_of_several_programs_gives_the_first_start_and_the_last_end(self):
        self.assertIn("`run.sh`: load 4.00 4.00 4.00 at the start, 7.00 4.00 4.00 at the end",
                      self.section("## The lock thread's sleep"))

    def test_a_benchmark_the_template_does_not_name_still_shows(self):
        others = self.section("## Other benchmarks")
        self.assertIn("### newcomer", others)
        self.assertIn("| its figure | 1.00 | 2.00 | 3.00 | ms |", others)

    def test_the_header_names_the_run(self):
        self.assertIn("Made by `bench/report.py --out docs/benchmarks.md` at commit abc1234, "
                      "2026-01-01 00:00 UTC, on 2 CPUs, Test CPU, Linux 6.1.", self.page)


if __name__ == "__main__":
    sys.path.insert(0, sys.argv[1])
    import figures  # noqa: E402
    import report  # noqa: E402
    unittest.main(argv=sys.argv[:1])
