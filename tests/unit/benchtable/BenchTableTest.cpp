/*
 * Benchmark results in JSON and figure lines of the form "name | unit | source | reference | goal"
 * go in, and the evaluated rows, the error texts and the finished table are compared with fixed
 * expectations. The sample JSON is loaded under the program name bench_engine, which is the part
 * of a source before the slash; the part after it names the run and then the value to read. A line
 * is parsed into a Figure, evaluated against the loaded results into a Row, and rows are what the
 * table is printed from.
 */
#include <gtest/gtest.h>

#include "bench/table/BenchTable.h"

namespace kestrova::bench {
namespace {

// Two programs' results the way the benchmark library writes them: repetitions, an aggregate
// that must not count as a sample, option suffixes on the run names and a skipped run.
const QByteArray kEngine = R"({"context":{},"benchmarks":[
 {"name":"BM_A","run_name":"BM_A","run_type":"iteration","repetition_index":0,"real_time":1500,"cpu_time":1400,"time_unit":"ns"},
 {"name":"BM_A","run_name":"BM_A","run_type":"iteration","repetition_index":1,"real_time":1000,"cpu_time":900,"time_unit":"ns"},
 {"name":"BM_A","run_name":"BM_A","run_type":"iteration","repetition_index":2,"real_time":3000,"cpu_time":2900,"time_unit":"ns"},
 {"name":"BM_A_mean","run_name":"BM_A","run_type":"aggregate","aggregate_name":"mean","real_time":99999,"time_unit":"ns"},
 {"name":"BM_P/n:0/iterations:1/repeats:2","run_name":"BM_P/n:0/iterations:1/repeats:2","run_type":"iteration","real_time":5,"time_unit":"ms","start_ms":300,"minimal_start_ms":200},
 {"name":"BM_P/n:0/iterations:1/repeats:2","run_name":"BM_P/n:0/iterations:1/repeats:2","run_type":"iteration","real_time":5,"time_unit":"ms","start_ms":340,"minimal_start_ms":220},
 {"name":"BM_Gone/real_time","run_name":"BM_Gone/real_time","run_type":"iteration","error_occurred":true,"error_message":"no stick"}
]})";

// A refused file is only a non-fatal failure here, so the calling test still runs, on whatever the
// results then hold.
CResults EngineResults() {
    CResults results;
    QString error;
    EXPECT_TRUE(results.Add("bench_engine", kEngine, &error)) << error.toStdString();
    return results;
}

// Takes exactly one figure line. Anything else gives an empty Row, so that figures[0] is not read
// from an empty list.
Row EvaluateLine(const QString& line, const CResults& results) {
    QStringList errors;
    const std::vector<Figure> figures = ParseFigures(line, &errors);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    if (figures.size() != 1) return {};
    return Evaluate(figures[0], results);
}

// The three runs of BM_A take 1500, 1000 and 3000 ns, so in us the smallest is 1.0, the middle one
// 1.5 and the largest 3.0, whatever order they were written in. Had the aggregate counted, the
// largest would be 99.999. The goal "<= 2" is met although one sample is 3.0, because the median
// is what it is held against.
TEST(BenchTable, SamplesAreTheRepetitionsInTheFiguresUnit) {
    const Row row = EvaluateLine("A | us | bench_engine/BM_A:time | - | <= 2", EngineResults());
    EXPECT_DOUBLE_EQ(*row.min, 1.0);
    EXPECT_DOUBLE_EQ(*row.median, 1.5);
    EXPECT_DOUBLE_EQ(*row.max, 3.0);
    EXPECT_EQ(row.met, "met");
    EXPECT_EQ(row.figure, "A (us)");
}

TEST(BenchTable, GoalsOnTheMedianOrOnTheRatio) {
    struct Case {
        const char* line;
        const char* met;
        double ratio;  // 0: not looked at, -1: none
    };
    // The ratio is the figure's median over the reference, which is a plain number or another
    // source: 1.5 / 3 = 0.5 and 1.5 / 1 = 1.5. Limits are inclusive, as a cpu median of 1.4 meets
    // "<= 1.4". For BM_P the medians are taken first, 320 of 300 and 340 over 210 of 200 and 220,
    // about 1.524; the middle of the two runs' own ratios would be about 1.523 and fail the 1e-9
    // tolerance. No run has n:1, so the last line has neither reference nor ratio.
    const Case cases[] = {
        {"A | us | bench_engine/BM_A:time | - | <= 1.4", "not met", 0},
        {"A | us | bench_engine/BM_A:cpu | - | <= 1.4", "met", 0},
        {"A | us | bench_engine/BM_A:time | - | >= 1.5", "met", 0},
        {"A | us | bench_engine/BM_A:time | - | -", "no goal", 0},
        {"A | us | bench_engine/BM_A:time | 3 | ratio <= 0.5", "met", 0.5},
        {"A | us | bench_engine/BM_A:time | 1 | ratio >= 2", "not met", 1.5},
        // Paired counters of one run, options left off the name.
        {"P | ms | bench_engine/BM_P/n:0:start_ms | bench_engine/BM_P/n:0:minimal_start_ms |"
         " ratio <= 1.6",
         "met", 320.0 / 210.0},
        {"P | ms | bench_engine/BM_P/n:0:start_ms | bench_engine/BM_P/n:1:start_ms | ratio <= 1.5",
         "no reference", -1},
    };
    const CResults results = EngineResults();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Row row = EvaluateLine(c.line, results);
        EXPECT_EQ(row.met.toStdString(), c.met);
        if (c.ratio < 0) {
            EXPECT_FALSE(row.ratio);
        }
        if (c.ratio > 0) {
            // Must be fatal, since the next line dereferences the ratio.
            ASSERT_TRUE(row.ratio);
            EXPECT_NEAR(*row.ratio, c.ratio, 1e-9);
        }
    }
}

// Each way of having no samples has its own reason, from an unknown program down to an unknown
// value of a known run, and the reason takes the place of the verdict in the Met column.
TEST(BenchTable, AFigureWithoutResultsSaysWhy) {
    struct Case {
        const char* line;
        const char* met;
    };
    const Case cases[] = {
        {"G | ms | bench_engine/BM_Gone:time | - | <= 1", "skipped: no stick"},
        {"G | ms | bench_engine/BM_Missing:time | - | <= 1", "no run of BM_Missing"},
        {"G | ms | bench_flood/BM_Flood:items_per_second | - | >= 1", "no results of bench_flood"},
        {"G | ms | bench_engine/BM_A:rss_MB | - | <= 1", "no rss_MB in the results"},
        // A time needs a time unit.
        {"G | MB | bench_engine/BM_A:time | - | <= 1", "no time in the results"},
    };
    const CResults results = EngineResults();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Row row = EvaluateLine(c.line, results);
        EXPECT_EQ(row.met.toStdString(), c.met);
        EXPECT_FALSE(row.median);
        // The reason must also reach the printed table, even though the row has no numbers to
        // show.
        EXPECT_TRUE(FormatTable({row}).contains(c.met));
    }
}

TEST(BenchTable, LinesThatDoNotParseAreNamedAndLeftOut) {
    const QString text =
        "# a comment\n"
        "\n"
        "Good | us | bench_engine/BM_A:time | - | <= 2\n"
        "Four fields | us | bench_engine/BM_A:time | -\n"
        "Bad source | us | bench_engine BM_A | - | <= 2\n"
        "Bad reference | us | bench_engine/BM_A:time | lots | <= 2\n"
        "Bad goal | us | bench_engine/BM_A:time | - | < 2\n"
        "Ratio alone | us | bench_engine/BM_A:time | - | ratio <= 2\n"
        " | us | bench_engine/BM_A:time | - | <= 2\n" +
        QString(2000, 'x') + "\n";
    QStringList errors;
    const std::vector<Figure> figures = ParseFigures(text, &errors);
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0].name, "Good");
    ASSERT_EQ(errors.size(), 7);
    for (int i = 0; i < errors.size(); ++i)
        EXPECT_TRUE(errors[i].startsWith(QStringLiteral("line %1:").arg(i + 4)))
            << errors[i].toStdString();
}

TEST(BenchTable, ResultFilesThatAreNotResultsAreRefused) {
    CResults results;
    QString error;
    EXPECT_FALSE(results.Add("bench_x", "not json", &error));
    EXPECT_TRUE(error.startsWith("bench_x: not JSON"));
    EXPECT_FALSE(results.Add("bench_x", R"({"benchmarks":3})", &error));
    EXPECT_EQ(error, "bench_x: no list of benchmarks");
    // Entries of the wrong shape are passed over.
    EXPECT_TRUE(results.Add("bench_x", R"({"benchmarks":[3,"x",{"real_time":"a"}]})", &error));
    // An aggregate the library could not compute is written as a bare NaN: the file still reads.
    EXPECT_TRUE(results.Add(
        "bench_y", R"({"benchmarks":[{"run_name":"BM_A","c":NaN,"d": -Infinity,"e":1}]})", &error))
        << error.toStdString();
    // The finite value beside the NaN is still readable, while the NaN itself gives no sample
    // rather than a zero.
    EXPECT_EQ(results.Samples({"bench_y", "BM_A", "e"}, "count"), std::vector<double>{1});
    EXPECT_TRUE(results.Samples({"bench_y", "BM_A", "c"}, "count").empty());
}

// Three digits is the least shown, not a limit: 20865 keeps all five of its whole digits, while
// 123.4 loses its fraction. Leading zeros do not count, so 0.0123 gets four decimals, and neither
// does the sign, so -4.5 becomes -4.50.
TEST(BenchTable, NumbersKeepThreeSignificantDigits) {
    const std::pair<double, const char*> cases[] = {
        {20865, "20865"}, {123.4, "123"},     {12.34, "12.3"}, {1.234, "1.23"},
        {0.5, "0.500"},   {0.0123, "0.0123"}, {0, "0.000"},    {-4.5, "-4.50"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(FormatNumber(value), text) << value;
}

// The whole text is compared, so header, spacing and line ends count too. The ratio is 1.50 /
// 3.00, padded to 0.500, whereas the goal's 0.6 stays as it was written and its "<=" turns into a
// single sign.
TEST(BenchTable, TableHasOneRowAFigure) {
    const CResults results = EngineResults();
    const QString table =
        FormatTable({EvaluateLine("A | us | bench_engine/BM_A:time | 3 | ratio <= 0.6", results)});
    EXPECT_EQ(table,
              "| Figure | Kestrova min / median / max | Reference | Ratio | Goal | Met |\n"
              "|---|---|---|---|---|---|\n"
              "| A (us) | 1.00 / 1.50 / 3.00 | 3.00 | 0.500× | ≤ 0.6× | met |\n");
}

}  // namespace
}  // namespace kestrova::bench
