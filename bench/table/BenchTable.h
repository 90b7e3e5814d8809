#pragma once

// The closing table of `make bench`: which figures it shows, where each comes from and what it
// is held against, read from a small text file, then filled from the benchmarks' JSON results.

#include <QJsonDocument>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

namespace kestrova::bench {

// Where a number comes from: one quantity of one benchmark of one program.
struct Source {
    QString program;    // the benchmark program, e.g. bench_engine
    QString benchmark;  // its run name without option suffixes, e.g. BM_WholeProcess/0
    QString quantity;   // "time" (real time per iteration), "cpu" or a counter's name
};

struct Goal {
    enum class Kind { kNone, kValue, kRatio };
    Kind kind = Kind::kNone;
    bool atMost = true;  // <= when true, >= otherwise
    double limit = 0;
};

struct Figure {
    QString name;
    QString unit;  // ns, us, ms or s convert times; anything else labels a counter
    Source kestrova;
    std::optional<Source> reference;
    std::optional<double> referenceValue;  // a fixed reference, e.g. the stick's limit
    Goal goal;
};

// Parses the figures file: one figure a line, "name | unit | source | reference | goal", where a
// source is "program/benchmark:quantity", a reference a source, a number or "-", and a goal
// "-", "<= N", ">= N", "ratio <= N" or "ratio >= N". Blank lines and lines starting with # are
// skipped. A line that does not parse is left out and described in `errors`.
std::vector<Figure> ParseFigures(const QString& text, QStringList* errors);

// The samples of every benchmark run, by program and benchmark, from the programs' JSON results.
class CResults {
public:
    // Adds one program's result file (--benchmark_format=json); false and a message in `error`
    // when it is not such a file.
    bool Add(const QString& program, const QByteArray& json, QString* error);
    // One value per repetition, in the figure's unit; empty when there is none.
    std::vector<double> Samples(const Source& source, const QString& unit) const;
    // Why a benchmark gave no samples (its error message), or empty.
    QString Failure(const Source& source) const;

private:
    struct Run {
        std::vector<std::map<QString, double>> repetitions;
        QString error;
    };
    std::map<QString, std::map<QString, Run>> programs_;
};

struct Row {
    QString figure;
    std::optional<double> min, median, max, reference, ratio;
    QString goal;  // as written for the reader
    QString met;   // "met", "not met", "no goal" or why there is no figure
};

Row Evaluate(const Figure& figure, const CResults& results);
// A Markdown table of the rows, readable as it is in a terminal.
QString FormatTable(const std::vector<Row>& rows);
// Three significant digits, without an exponent.
QString FormatNumber(double value);

}  // namespace kestrova::bench
