// The year-end statements saved as a PDF file: `save_year_end_pdf` reads only
// (no session, the database locked throughout) and runs on a worker,
// reporting the statements written to AppState::work, which work_progress
// reads and cancel_work stops; a cancelled run leaves no file. `file` is a
// path here; the window's shell puts the path of the file the user chose in
// place of the page's token.
#include <filesystem>

#include "app/bridge.h"
#include "lib/json_writer.h"
#include "statement_pdf/year_end_pdf.h"

namespace bridge {

namespace {

struct YearEndPdfArgs {
  std::string file;
  int32_t year = 0;
  bool by_household = false;
};

Reply save_year_end_pdf(Context& c, const YearEndPdfArgs& a) {
  Progress& work = c.state.work;
  work.cancel.store(false);
  std::filesystem::path path(a.file);
  auto written = statement_pdf::write_year_end_pdf(*c.db(), path, a.year, a.by_household, &work);
  work.start(Phase::Idle, Unit::Rows, 0);
  if (!written) return std::unexpected(written.error());
  JsonWriter w;
  w.begin_object();
  w.field("file_name", path.filename().string());
  w.field("statements", written->statements);
  w.field("pages", written->pages);
  w.field("bytes", written->bytes);
  w.end_object();
  return w.out;
}

const Command kStatementPdfCommands[] = {
    command<YearEndPdfArgs>("save_year_end_pdf", Access::Read,
                            {{"file", &YearEndPdfArgs::file},
                             {"year", &YearEndPdfArgs::year},
                             {"byHousehold", &YearEndPdfArgs::by_household}},
                            save_year_end_pdf, nullptr, true),
};

}  // namespace

std::span<const Command> statement_pdf_commands() { return kStatementPdfCommands; }

}  // namespace bridge
