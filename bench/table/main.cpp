// kestrova-bench-table FIGURES RESULTS_DIR: the table of the figures FIGURES names, from the
// PROGRAM.json files in RESULTS_DIR. Exit status 1 when a file could not be read.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "bench/table/BenchTable.h"

using namespace kestrova::bench;

// Reads everything before it prints: the figures are parsed first, then each JSON file of the
// folder is added to one CResults, and only then are the rows evaluated. Complaints go to stderr
// and the table to stdout, and a bad figure line or an unreadable result file sets the status to 1
// without stopping the table.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: kestrova-bench-table FIGURES RESULTS_DIR\n");
        return 2;
    }
    QFile figuresFile(arguments[1]);
    if (!figuresFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(arguments[1]));
        return 1;
    }
    QStringList errors;
    const std::vector<Figure> figures =
        ParseFigures(QString::fromUtf8(figuresFile.read(1 << 20)), &errors);
    int status = errors.isEmpty() ? 0 : 1;
    for (const QString& error : errors)
        std::fprintf(stderr, "%s: %s\n", qPrintable(arguments[1]), qPrintable(error));

    CResults results;
    const QDir folder(arguments[2]);
    for (const QFileInfo& info : folder.entryInfoList({"*.json"}, QDir::Files, QDir::Name)) {
        QFile file(info.filePath());
        QString error;
        // The file's base name is the program name that sources refer to: bench_engine.json holds
        // the runs of bench_engine. The message is still empty when the open itself failed, hence
        // the fallback text.
        if (!file.open(QIODevice::ReadOnly) ||
            !results.Add(info.completeBaseName(), file.read(64 << 20), &error)) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(info.filePath()),
                         qPrintable(error.isEmpty() ? "cannot read" : error));
            status = 1;
        }
    }
    std::vector<Row> rows;
    for (const Figure& figure : figures) rows.push_back(Evaluate(figure, results));
    std::fputs(FormatTable(rows).toUtf8().constData(), stdout);
    return status;
}
