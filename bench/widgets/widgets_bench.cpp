// Building and painting the shared views offscreen: a grid page of 100 rows
// x 50 columns, a grid over 10,000 loaded rows (page changes, scrolling), and
// a JSON tree of 100,000 nodes.
#include "widgets/custom_grid_pagination.h"
#include "widgets/data_grid.h"
#include "widgets/json_viewer.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <benchmark/benchmark.h>

using namespace vantrel;

namespace {

constexpr int gridWidth = 1300;
constexpr int gridHeight = 800;

std::vector<GridColumn> columns(int n)
{
    std::vector<GridColumn> cols;
    GridColumn id{.key = "id", .title = "Id", .width = 280, .frozen = true, .defaultValue = "-"};
    id.leadingButtons = {{.action = "delete", .icon = VectorIcon::DELETE, .color = Qt::red},
        {.action = "edit", .icon = VectorIcon::EDIT, .color = Qt::blue}};
    id.textStyle = GridTextStyle{.color = QColor(0x9C, 0x27, 0xB0), .pixelSize = 14, .italic = true};
    cols.push_back(id);
    for (int c = 1; c < n; ++c)
        cols.push_back({.key = QStringLiteral("field%1").arg(c),
            .title = QStringLiteral("field%1").arg(c),
            .width = 120,
            .sortable = true,
            .defaultValue = "-"});
    return cols;
}

std::vector<GridRow> rows(int n, int cols)
{
    std::vector<GridRow> out;
    out.reserve(size_t(n));
    for (int r = 0; r < n; ++r) {
        GridRow row{.key = QStringLiteral("projects/p/databases/(default)/documents/c/doc%1").arg(r)};
        row.cells.reserve(cols);
        row.cells << QStringLiteral("doc%1").arg(r);
        for (int c = 1; c < cols; ++c) row.cells << QStringLiteral("value %1.%2").arg(r).arg(c);
        out.push_back(std::move(row));
    }
    return out;
}

void paint(QWidget& w)
{
    static QImage image(gridWidth, gridHeight + 60, QImage::Format_ARGB32_Premultiplied);
    w.render(&image);
}

std::unique_ptr<DataGrid> makeGrid(int rowCount, int colCount)
{
    auto grid = std::make_unique<DataGrid>();
    grid->setColumns(columns(colCount));
    grid->setColumnGroups({{"Additional Info", {"field47", "field48", "field49"}}});
    grid->setPageSize(100);
    grid->setRows(rows(rowCount, colCount));
    grid->setFooter(new CustomGridPagination(1, grid->pageCount()));
    grid->resize(gridWidth, gridHeight);
    grid->show();
    return grid;
}

// A page of 100 rows x 50 columns, from nothing to painted.
void BM_GridBuildAndPaintPage(benchmark::State& state)
{
    const auto data = rows(100, 50);
    for (auto _ : state) {
        DataGrid grid;
        grid.setColumns(columns(50));
        grid.setPageSize(100);
        grid.setRows(data);
        grid.setFooter(new CustomGridPagination(1, grid.pageCount()));
        grid.resize(gridWidth, gridHeight);
        grid.show();
        grid.fitColumnsToContent(400, {"id"});
        paint(grid);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_GridBuildAndPaintPage)->Unit(benchmark::kMillisecond);

void BM_GridRepaintPage(benchmark::State& state)
{
    auto grid = makeGrid(100, 50);
    for (auto _ : state) paint(*grid);
}
BENCHMARK(BM_GridRepaintPage)->Unit(benchmark::kMillisecond);

void BM_GridLoad10kRows(benchmark::State& state)
{
    auto grid = makeGrid(0, 50);
    const auto data = rows(10000, 50);
    for (auto _ : state) {
        grid->setRows(data);
        paint(*grid);
    }
}
BENCHMARK(BM_GridLoad10kRows)->Unit(benchmark::kMillisecond);

void BM_GridPageChangeOver10kRows(benchmark::State& state)
{
    auto grid = makeGrid(10000, 50);
    int page = 1;
    for (auto _ : state) {
        page = page % grid->pageCount() + 1;
        grid->setPage(page);
        paint(*grid);
    }
}
BENCHMARK(BM_GridPageChangeOver10kRows)->Unit(benchmark::kMillisecond);

void BM_GridScrollOver10kRows(benchmark::State& state)
{
    auto grid = makeGrid(10000, 50);
    auto* v = grid->tableView()->verticalScrollBar();
    auto* h = grid->tableView()->horizontalScrollBar();
    int step = 0;
    for (auto _ : state) {
        ++step;
        v->setValue((step * 97) % (v->maximum() + 1));
        h->setValue((step * 331) % (h->maximum() + 1));
        paint(*grid);
    }
}
BENCHMARK(BM_GridScrollOver10kRows)->Unit(benchmark::kMillisecond);

nlohmann::ordered_json bigDocument()
{
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (int i = 0; i < 25000; ++i)
        items.push_back({{"id", i}, {"name", QStringLiteral("user %1").arg(i).toStdString()}, {"ok", i % 2 == 0}});
    return {{"items", std::move(items)}};
}

// 100,002 nodes, all open, built and painted.
void BM_JsonViewerOpen100kNodes(benchmark::State& state)
{
    const auto doc = bigDocument();
    for (auto _ : state) {
        JsonViewer v(doc, true);
        v.resize(800, gridHeight);
        v.show();
        paint(v);
    }
}
BENCHMARK(BM_JsonViewerOpen100kNodes)->Unit(benchmark::kMillisecond);

void BM_JsonViewerScroll100kNodes(benchmark::State& state)
{
    JsonViewer v(bigDocument(), true);
    v.resize(800, gridHeight);
    v.show();
    auto* bar = v.verticalScrollBar();
    int step = 0;
    for (auto _ : state) {
        ++step;
        bar->setValue(int((qint64(step) * 104729) % (bar->maximum() + 1)));
        paint(v);
    }
}
BENCHMARK(BM_JsonViewerScroll100kNodes)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
