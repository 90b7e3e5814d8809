/*
 * Turns benchmark results into a Markdown table that compares measured figures with references and
 * goals. A text of figures, one a line, is parsed into entries that name their samples as
 * program/benchmark:quantity, while the JSON output of the benchmark programs is gathered in
 * CResults under the same program and benchmark names. Evaluate joins the two into a row, so
 * results must be added before it runs, and FormatTable prints the rows. Durations are stored in
 * nanoseconds and converted to the figure's unit only when samples are read.
 */
#include "bench/table/BenchTable.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace kestrova::bench {
namespace {

constexpr int kMaxLineChars = 1000;

std::optional<Source> ParseSource(const QString& text) {
    // program/benchmark:quantity; the benchmark may hold slashes and colons of its own
    // (BM_X/tags:10), the quantity follows the last colon.
    static const QRegularExpression form(R"(^([A-Za-z0-9_.-]+)/(\S+):([A-Za-z0-9_]+)$)");
    // The program part cannot hold a slash, so it ends at the first one: p/BM_X/tags:10:time gives
    // p, BM_X/tags:10 and time.
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) return std::nullopt;
    return Source{match.captured(1), match.captured(2), match.captured(3)};
}

std::optional<double> ParseNumber(const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<Goal> ParseGoal(const QString& text) {
    if (text == "-") return Goal{};
    static const QRegularExpression form(R"(^(ratio\s+)?(<=|>=)\s*(\S+)$)");
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) return std::nullopt;
    // "ratio <= 0.2" becomes a ratio goal with atMost set and limit 0.2; without the leading word
    // the limit is in the figure's own unit.
    const std::optional<double> limit = ParseNumber(match.captured(3));
    if (!limit) return std::nullopt;
    return Goal{match.captured(1).isEmpty() ? Goal::Kind::kValue : Goal::Kind::kRatio,
                match.captured(2) == "<=", *limit};
}

// Run names carry the options a benchmark was registered with; the figures file names the
// benchmark without them.
QString BareRunName(QString name) {
    // The lookahead leaves the next slash unconsumed, so neighbouring options all match:
    // BM_X/trace:1/iterations:10000/real_time becomes BM_X/trace:1. Runs that differ only in these
    // options share one name, and their samples are pooled.
    static const QRegularExpression options(
        R"(/(iterations:\d+|repeats:\d+|min_time:[0-9.]+s?|min_warmup_time:[0-9.]+s?|real_time|manual_time|threads:\d+)(?=/|$))");
    return name.remove(options);
}

// Zero means the unit is not a time; callers must test for it before they scale by the result.
double NanosecondsPer(const QString& unit) {
    if (unit == "ns") return 1;
    if (unit == "us" || unit == "µs") return 1e3;
    if (unit == "ms") return 1e6;
    if (unit == "s") return 1e9;
    return 0;
}

QString GoalText(const Goal& goal, const QString& unit) {
    if (goal.kind == Goal::Kind::kNone) return "-";
    QString text = goal.atMost ? "≤ " : "≥ ";
    text += QString::number(goal.limit, 'g', 6);
    return goal.kind == Goal::Kind::kRatio ? text + "×" : text + " " + unit;
}

// Takes a copy because it sorts, and needs at least one value. An even count averages the middle
// two: 4, 1, 3, 2 gives 2.5.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

// A bad line adds one message to errors and is left out, and parsing goes on, so one pass reports
// the problems of the whole text. Blank and comment lines still count in the line numbers.
std::vector<Figure> ParseFigures(const QString& text, QStringList* errors) {
    std::vector<Figure> figures;
    const QStringList lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        auto fail = [&](const QString& why) {
            errors->append(QStringLiteral("line %1: %2").arg(i + 1).arg(why));
        };
        if (line.size() > kMaxLineChars) {
            fail("longer than 1000 characters");
            continue;
        }
        QStringList fields = line.split('|');
        for (QString& field : fields) field = field.trimmed();
        if (fields.size() != 5) {
            fail("expected 5 fields separated by |, found " + QString::number(fields.size()));
            continue;
        }
        Figure figure;
        figure.name = fields[0];
        figure.unit = fields[1];
        if (figure.name.isEmpty() || figure.unit.isEmpty()) {
            fail("the figure needs a name and a unit");
            continue;
        }
        const std::optional<Source> kestrova = ParseSource(fields[2]);
        if (!kestrova) {
            fail("not a source (program/benchmark:quantity): " + fields[2]);
            continue;
        }
        figure.kestrova = *kestrova;
        if (fields[3] != "-") {
            figure.reference = ParseSource(fields[3]);
            // A number is tried only when the text is no source, so at most one of the two kinds
            // of reference is set.
            if (!figure.reference) figure.referenceValue = ParseNumber(fields[3]);
            if (!figure.reference && !figure.referenceValue) {
                fail("not a reference (a source, a number or -): " + fields[3]);
                continue;
            }
        }
        const std::optional<Goal> goal = ParseGoal(fields[4]);
        if (!goal) {
            fail("not a goal (-, <= N, >= N, ratio <= N, ratio >= N): " + fields[4]);
            continue;
        }
        figure.goal = *goal;
        // Without a reference no ratio could ever be computed, so the goal is refused here.
        if (figure.goal.kind == Goal::Kind::kRatio && !figure.reference && !figure.referenceValue) {
            fail("a ratio goal needs a reference");
            continue;
        }
        figures.push_back(figure);
    }
    return figures;
}

// Both checks come before programs_ is touched, so a rejected document leaves earlier results as
// they were. Adding the same program again appends to its runs.
bool CResults::Add(const QString& program, const QByteArray& json, QString* error) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (document.isNull()) {
        *error = program + ": not JSON (" + parseError.errorString() + ")";
        return false;
    }
    if (!document.object().value("benchmarks").isArray()) {
        *error = program + ": no list of benchmarks";
        return false;
    }
    auto& runs = programs_[program];
    for (const QJsonValue& value : document.object().value("benchmarks").toArray()) {
        const QJsonObject entry = value.toObject();
        // With repetitions the library also writes mean, median and similar entries; counting
        // those as samples would distort the median taken here.
        if (entry.value("run_type").toString("iteration") != "iteration") continue;
        const QString name =
            BareRunName(entry.value("run_name").toString(entry.value("name").toString()));
        if (name.isEmpty()) continue;
        // The entry is created before the error is looked at, so that Failure can find a skipped
        // run and give its message.
        Run& run = runs[name];
        if (entry.value("error_occurred").toBool()) {
            run.error = entry.value("error_message").toString("failed");
            continue;
        }
        const double perUnit = NanosecondsPer(entry.value("time_unit").toString("ns"));
        std::map<QString, double> numbers;
        for (auto it = entry.begin(); it != entry.end(); ++it) {
            // User counters stand beside the built-in fields in an entry, so taking each number
            // makes them available by name.
            if (it.value().isDouble()) numbers[it.key()] = it.value().toDouble();
        }
        if (perUnit > 0) {
            // A real_time of 2.5 in us is stored as 2500, and reads back as 0.0025 for a figure in
            // ms.
            numbers["time"] = entry.value("real_time").toDouble() * perUnit;  // in ns
            numbers["cpu"] = entry.value("cpu_time").toDouble() * perUnit;
        }
        run.repetitions.push_back(std::move(numbers));
    }
    return true;
}

std::vector<double> CResults::Samples(const Source& source, const QString& unit) const {
    std::vector<double> samples;
    const auto program = programs_.find(source.program);
    if (program == programs_.end()) return samples;
    const auto run = program->second.find(source.benchmark);
    if (run == program->second.end()) return samples;
    const bool isTime = source.quantity == "time" || source.quantity == "cpu";
    // Other quantities are taken as they are; for them the unit is only a label.
    const double scale = isTime ? NanosecondsPer(unit) : 1;
    if (scale <= 0) return samples;  // a time needs a time unit
    for (const auto& numbers : run->second.repetitions) {
        const auto it = numbers.find(source.quantity);
        if (it != numbers.end() && std::isfinite(it->second)) samples.push_back(it->second / scale);
    }
    return samples;
}

QString CResults::Failure(const Source& source) const {
    const auto program = programs_.find(source.program);
    if (program == programs_.end()) return "no results of " + source.program;
    const auto run = program->second.find(source.benchmark);
    if (run == program->second.end()) return "no run of " + source.benchmark;
    if (!run->second.error.isEmpty()) return "skipped: " + run->second.error;
    // Empty means the run exists and reported no error, so the quantity itself is what is lacking.
    return {};
}

Row Evaluate(const Figure& figure, const CResults& results) {
    Row row;
    row.figure = figure.name + " (" + figure.unit + ")";
    row.goal = GoalText(figure.goal, figure.unit);
    const std::vector<double> samples = results.Samples(figure.kestrova, figure.unit);
    if (samples.empty()) {
        const QString why = results.Failure(figure.kestrova);
        row.met = why.isEmpty() ? "no " + figure.kestrova.quantity + " in the results" : why;
        return row;
    }
    row.min = *std::min_element(samples.begin(), samples.end());
    row.max = *std::max_element(samples.begin(), samples.end());
    row.median = Median(samples);
    if (figure.referenceValue) row.reference = figure.referenceValue;
    if (figure.reference) {
        const std::vector<double> reference = results.Samples(*figure.reference, figure.unit);
        if (!reference.empty()) row.reference = Median(reference);
    }
    // A zero reference leaves the ratio unset, and a ratio goal then ends as "no reference". A
    // median of 30 against 200 gives 0.15, which meets "ratio <= 0.2".
    if (row.reference && *row.reference != 0) row.ratio = *row.median / *row.reference;

    const Goal& goal = figure.goal;
    if (goal.kind == Goal::Kind::kNone) {
        row.met = "no goal";
        return row;
    }
    const std::optional<double> measured = goal.kind == Goal::Kind::kRatio ? row.ratio : row.median;
    if (!measured) {
        row.met = "no reference";
        return row;
    }
    row.met = (goal.atMost ? *measured <= goal.limit : *measured >= goal.limit) ? "met" : "not met";
    return row;
}

QString FormatNumber(double value) {
    if (!std::isfinite(value)) return "-";
    const double magnitude = std::fabs(value);
    int decimals = 0;
    if (magnitude < 100) decimals = 1;
    if (magnitude < 10) decimals = 2;
    if (magnitude < 1) decimals = 3;
    // Keeps three significant digits for small values, up to 9 decimals: 0.0123 has a floored
    // logarithm of -2, hence 4 decimals. Zero is kept out because its logarithm is infinite.
    if (magnitude < 0.1 && magnitude > 0)
        decimals = std::min(9, 2 - static_cast<int>(std::floor(std::log10(magnitude))));
    return QString::number(value, 'f', decimals);
}

QString FormatTable(const std::vector<Row>& rows) {
    auto number = [](const std::optional<double>& value) {
        return value ? FormatNumber(*value) : QStringLiteral("-");
    };
    QString table =
        "| Figure | Kestrova min / median / max | Reference | Ratio | Goal | Met |\n"
        "|---|---|---|---|---|---|\n";
    for (const Row& row : rows) {
        const QString kestrova =
            row.median ? number(row.min) + " / " + number(row.median) + " / " + number(row.max)
                       : QStringLiteral("-");
        const QString ratio = row.ratio ? FormatNumber(*row.ratio) + "×" : QStringLiteral("-");
        // One arg call with all the texts fills the places in a single pass, so a %1 inside a
        // figure's name is not replaced in turn.
        table += QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |\n")
                     .arg(row.figure, kestrova, number(row.reference), ratio, row.goal, row.met);
    }
    return table;
}

}  // namespace kestrova::bench
