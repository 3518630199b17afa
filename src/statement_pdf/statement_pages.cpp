#include "statement_pdf/statement_pages.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <span>
#include <unordered_map>
#include <vector>

// Under AddressSanitizer: fontconfig keeps a few bytes of its configuration,
// read once per process when Pango first asks for a font, where the leak
// checker cannot see them. That is fontconfig's, not a leak of ours.
#if defined(__SANITIZE_ADDRESS__)
#define SF_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SF_LEAK_CHECKED 1
#endif
#endif
#ifdef SF_LEAK_CHECKED
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
// Under ThreadSanitizer: Pango loads fontconfig's configuration on a thread of
// its own and hands it over with GLib's locks, which are not instrumented, so
// their ordering is invisible and the handover looks like a race.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libglib-2.0.so\ncalled_from_lib:libfontconfig.so\nrace:libfontconfig.so\n"
         "race:libpango-1.0.so\nrace:libpangoft2-1.0.so\nrace:libglib-2.0.so\nmutex:libpangoft2-1.0.so\n"
         "mutex:libglib-2.0.so\n";
}
#endif

namespace statement_pdf {

namespace {

constexpr double kPageWidth = 612;  // US Letter, in points
constexpr double kPageHeight = 792;
constexpr double kMargin = 54;  // 0.75 in
constexpr double kContentWidth = kPageWidth - 2 * kMargin;
constexpr double kBottom = kPageHeight - kMargin;  // where content ends
constexpr double kFooterTop = kPageHeight - kMargin + 14;
constexpr size_t kFlushBytes = 1 << 16;
constexpr size_t kMaxLaidOut = 4096;  // recurring texts kept laid out

// A table column: its left edge from the left margin, its width, whether its
// text is set flush right (amounts), and whether the same texts recur in it
// from one statement to the next (dates, funds), so they are kept laid out.
struct Column {
  double x;
  double width;
  bool right;
  bool recurring;
};
constexpr Column kMemberGifts[] = {{0, 80, false, true}, {90, 300, false, true}, {404, 100, true, false}};
constexpr Column kHouseholdGifts[] = {
    {0, 72, false, true}, {80, 170, false, false}, {258, 150, false, true}, {414, 90, true, false}};
constexpr Column kFundTotals[] = {{0, 360, false, true}, {370, 134, true, false}};

enum Font { kChurch, kTitle, kDonor, kBody, kStrong, kSection, kHead, kCell, kSmall, kFontCount };
constexpr const char* kFontNames[kFontCount] = {"Sans Bold 16", "Sans Bold 13", "Sans Bold 11",
                                                "Sans 10",      "Sans Bold 11", "Sans Bold 10",
                                                "Sans Bold 9",  "Sans 9",       "Sans 8"};

// One piece of a statement in the order it is drawn.
struct Item {
  enum class Kind { Text, Head, Row, Space };
  Kind kind = Kind::Text;
  Font font = kBody;
  std::string text;                // Text
  std::vector<std::string> cells;  // Head, Row
  std::span<const Column> columns;
  int table = -1;  // Head, Row: which table (0 the gifts, 1 the totals per fund)
  double height = 0;
  bool keep_with_next = false;  // never last on a page
  bool recurring = false;       // Text: the same on every statement (kept laid out)
};

struct Placed {
  const Item* item;
  double y;
};

std::string valid_utf8(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
  char* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out = fixed;
  g_free(fixed);
  return out;
}

std::string shown_name(const std::string& name) {
  size_t a = name.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "(no name)";
  size_t b = name.find_last_not_of(" \t\r\n");
  return name.substr(a, b - a + 1);
}

}  // namespace

std::string money_text(int64_t cents) {
  uint64_t abs = cents < 0 ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  std::string frac = std::to_string(abs % 100);
  if (frac.size() < 2) frac.insert(0, "0");
  return std::string(cents < 0 ? "$-" : "$") + std::to_string(abs / 100) + "." + frac;
}

struct StatementPages::Inside {
  Sink sink;
  std::string buffer;
  std::string error;     // the sink's failure, once there was one
  bool stopped = false;  // nothing more goes to the sink
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  PangoFontMap* font_map = nullptr;
  PangoContext* context = nullptr;
  PangoLayout* layout = nullptr;                           // for texts of one statement
  std::unordered_map<std::string, PangoLayout*> laid_out;  // recurring texts, shaped once
  PangoFontDescription* fonts[kFontCount] = {};
  double line_height[kFontCount] = {};
  int64_t pages = 0;

  ~Inside() {
    stopped = true;  // a document not finished writes nothing more
    if (layout) g_object_unref(layout);
    for (auto& [key, l] : laid_out) g_object_unref(l);
    for (PangoFontDescription* f : fonts)
      if (f) pango_font_description_free(f);
    if (context) g_object_unref(context);
    if (font_map) g_object_unref(font_map);
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
  }

  bool flush() {
    if (stopped) return false;
    if (buffer.empty()) return true;
    auto r = sink(buffer);
    buffer.clear();
    if (!r) {
      error = r.error();
      stopped = true;
      return false;
    }
    return true;
  }

  static cairo_status_t write(void* closure, const unsigned char* data, unsigned int length) {
    auto* in = static_cast<Inside*>(closure);
    if (in->stopped) return CAIRO_STATUS_WRITE_ERROR;
    in->buffer.append(reinterpret_cast<const char*>(data), length);
    if (in->buffer.size() >= kFlushBytes && !in->flush()) return CAIRO_STATUS_WRITE_ERROR;
    return CAIRO_STATUS_SUCCESS;
  }

  std::expected<void, std::string> status() const {
    if (!error.empty()) return std::unexpected(error);
    cairo_status_t s = cairo_surface_status(surface);
    if (s == CAIRO_STATUS_SUCCESS && cr) s = cairo_status(cr);
    if (s != CAIRO_STATUS_SUCCESS)
      return std::unexpected(std::string("Cannot draw the PDF: ") + cairo_status_to_string(s));
    return {};
  }

  // A layout of `text` in `font`, `width` wide: wrapping paragraphs, or one
  // line cut short with an ellipsis. A recurring text gets a layout of its
  // own, kept (and shaped) once; any other the shared one, set anew.
  PangoLayout* laid(Font font, const std::string& text, double width, bool one_line, bool right,
                    bool recurring) {
    PangoLayout* l = layout;
    if (recurring) {
      int pango_width = static_cast<int>(width * PANGO_SCALE);
      std::string key = std::to_string(font) + (one_line ? "1" : "0") + (right ? "r" : "l") +
                        std::to_string(pango_width) + "|" + text;
      if (auto it = laid_out.find(key); it != laid_out.end()) return it->second;
      if (laid_out.size() >= kMaxLaidOut) {
        for (auto& [k, old] : laid_out) g_object_unref(old);
        laid_out.clear();
      }
      l = pango_layout_new(context);
      laid_out.emplace(std::move(key), l);
    }
    pango_layout_set_font_description(l, fonts[font]);
    pango_layout_set_width(l, static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_single_paragraph_mode(l, one_line);
    pango_layout_set_ellipsize(l, one_line ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
    pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(l, right ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT);
    std::string shown = valid_utf8(text);
    pango_layout_set_text(l, shown.data(), static_cast<int>(shown.size()));
    return l;
  }

  // The height of a paragraph across the page.
  double measure(Font font, const std::string& text, bool recurring) {
    int w = 0, h = 0;
    pango_layout_get_size(laid(font, text, kContentWidth, false, false, recurring), &w, &h);
    return static_cast<double>(h) / PANGO_SCALE;
  }

  void draw(Font font, const std::string& text, double x, double y, double width, bool one_line, bool right,
            bool recurring = false) {
    PangoLayout* l = laid(font, text, width, one_line, right, recurring);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, l);
  }

  void draw_item(const Item& item, double y) {
    switch (item.kind) {
      case Item::Kind::Space: break;
      case Item::Kind::Text:
        draw(item.font, item.text, kMargin, y, kContentWidth, false, false, item.recurring);
        break;
      case Item::Kind::Head:
      case Item::Kind::Row: {
        Font font = item.kind == Item::Kind::Head ? kHead : kCell;
        for (size_t i = 0; i < item.columns.size() && i < item.cells.size(); ++i) {
          const Column& c = item.columns[i];
          draw(font, item.cells[i], kMargin + c.x, y + 1, c.width, true, c.right,
               item.kind == Item::Kind::Head || c.recurring);
        }
        if (item.kind == Item::Kind::Head) {
          const Column& last = item.columns.back();
          cairo_set_line_width(cr, 0.6);
          cairo_move_to(cr, kMargin, y + item.height - 1.5);
          cairo_line_to(cr, kMargin + last.x + last.width, y + item.height - 1.5);
          cairo_stroke(cr);
        }
        break;
      }
    }
  }
};

StatementPages::StatementPages(std::unique_ptr<Inside> inside) : in_(std::move(inside)) {}
StatementPages::~StatementPages() = default;

int64_t StatementPages::pages() const { return in_->pages; }

std::expected<std::unique_ptr<StatementPages>, std::string> open_statements(Sink sink,
                                                                            const std::string& title) {
  auto in = std::make_unique<StatementPages::Inside>();
  in->sink = std::move(sink);
  in->surface =
      cairo_pdf_surface_create_for_stream(&StatementPages::Inside::write, in.get(), kPageWidth, kPageHeight);
  if (cairo_surface_status(in->surface) != CAIRO_STATUS_SUCCESS)
    return std::unexpected(std::string("Cannot start the PDF: ") +
                           cairo_status_to_string(cairo_surface_status(in->surface)));
  std::string shown_title = valid_utf8(title);
  cairo_pdf_surface_set_metadata(in->surface, CAIRO_PDF_METADATA_TITLE, shown_title.c_str());
  cairo_pdf_surface_set_metadata(in->surface, CAIRO_PDF_METADATA_CREATOR, "ShepherdFolio Desktop");
  in->cr = cairo_create(in->surface);
  cairo_set_source_rgb(in->cr, 0, 0, 0);
  // A font map of this document's own: the worker thread that writes it
  // shares no Pango state with the window's.
  in->font_map = pango_cairo_font_map_new();
  pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(in->font_map), 72.0);  // sizes in points
  in->context = pango_font_map_create_context(in->font_map);
  pango_cairo_context_set_resolution(in->context, 72.0);
  pango_cairo_update_context(in->cr, in->context);
  in->layout = pango_layout_new(in->context);
  for (int f = 0; f < kFontCount; ++f) {
    in->fonts[f] = pango_font_description_from_string(kFontNames[f]);
    in->line_height[f] = in->measure(static_cast<Font>(f), "Ag", false);
  }
  if (auto s = in->status(); !s) return std::unexpected(s.error());
  return std::unique_ptr<StatementPages>(new StatementPages(std::move(in)));
}

std::expected<int64_t, std::string> StatementPages::add(const reports::YearEndRun& head,
                                                        const reports::YearEndStatement& s, int64_t index,
                                                        int64_t count) {
  Inside& in = *in_;
  if (in.stopped) return std::unexpected(in.error.empty() ? std::string("The PDF was stopped.") : in.error);
  bool household = s.kind == "household";
  std::string year = std::to_string(head.year);
  std::string name = shown_name(s.name);

  // The statement's pieces, with their heights.
  std::vector<Item> items;
  // `recurring`: the same text on every statement.
  auto text = [&](Font font, std::string t, double space_after, bool recurring, bool keep = false) {
    Item item{Item::Kind::Text, font, std::move(t)};
    item.height = in.measure(font, item.text, recurring);
    item.keep_with_next = keep;
    item.recurring = recurring;
    items.push_back(std::move(item));
    if (space_after > 0) items.push_back(Item{Item::Kind::Space, kBody, {}, {}, {}, -1, space_after});
  };
  auto row = [&](Item::Kind kind, std::vector<std::string> cells, std::span<const Column> columns,
                 int table) {
    Item item{kind, kind == Item::Kind::Head ? kHead : kCell, {}, std::move(cells), columns, table};
    item.height = in.line_height[item.font] + (kind == Item::Kind::Head ? 6 : 3);
    item.keep_with_next = kind == Item::Kind::Head;
    items.push_back(std::move(item));
  };

  text(kChurch, shown_name(head.church_name), head.settings.address.empty() ? 14 : 2, true);
  if (!head.settings.address.empty()) text(kBody, head.settings.address, 14, true);
  text(kTitle, "Contribution statement " + year, 6, true);
  text(kDonor, (household ? "Household: " : "Donor: ") + name, 2, false);
  if (household && !s.members.empty()) {
    std::string givers;
    for (const reports::StatementMember& m : s.members)
      givers += (givers.empty() ? "" : ", ") + shown_name(m.member_name);
    text(kBody, "Givers: " + givers, 2, false);
  }
  text(kBody, "Period: " + head.from_date + " to " + head.to_date, 12, true);

  std::span<const Column> gifts = household ? std::span<const Column>(kHouseholdGifts) : kMemberGifts;
  row(Item::Kind::Head,
      household ? std::vector<std::string>{"Date", "Giver", "Fund", "Amount"}
                : std::vector<std::string>{"Date", "Fund", "Amount"},
      gifts, 0);
  const Item gift_head = items.back();
  for (const reports::GiverLine& l : s.lines) {
    if (household)
      row(Item::Kind::Row, {l.gift_date, shown_name(l.member_name), l.fund_name, money_text(l.amount_cents)},
          gifts, 0);
    else
      row(Item::Kind::Row, {l.gift_date, l.fund_name, money_text(l.amount_cents)}, gifts, 0);
  }
  items.push_back(Item{Item::Kind::Space, kBody, {}, {}, {}, -1, 12});
  text(kSection, "Totals per fund", 4, true, true);
  row(Item::Kind::Head, {"Fund", "Total"}, kFundTotals, 1);
  const Item totals_head = items.back();
  for (const reports::FundTotal& f : s.fund_totals)
    row(Item::Kind::Row, {f.fund_name, money_text(f.total_cents)}, kFundTotals, 1);
  items.push_back(Item{Item::Kind::Space, kBody, {}, {}, {}, -1, 10});
  // The year total, the acknowledgment and the closing line stay together.
  text(kStrong, "Total for " + year + ": " + money_text(s.total_cents), 14, false, true);
  if (!head.settings.acknowledgment.empty()) text(kBody, head.settings.acknowledgment, 10, true, true);
  if (!head.settings.closing.empty()) text(kBody, head.settings.closing, 0, true);

  // Pages: a piece that does not fit goes to the next page (with the one it
  // keeps with), under the continued heading and, in a table, its header again.
  std::string continued = shown_name(head.church_name) + " \xE2\x80\x94 " + name + " (continued)";
  double top_continued = kMargin + in.line_height[kSmall] + 10;
  std::vector<std::vector<Placed>> pages(1);
  double y = kMargin;
  double page_top = kMargin;
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    double need = item.height;
    bool keep = item.keep_with_next;
    for (size_t j = i; keep && j + 1 < items.size();) {
      need += items[++j].height;
      keep = items[j].keep_with_next || items[j].kind == Item::Kind::Space;
    }
    if (item.kind == Item::Kind::Space) {
      if (y > page_top) y += item.height;
      continue;
    }
    if (y + need > kBottom && y > page_top) {
      pages.emplace_back();
      y = page_top = top_continued;
      if (item.kind == Item::Kind::Row) {
        const Item& again = item.table == 0 ? gift_head : totals_head;
        pages.back().push_back(Placed{&again, y});
        y += again.height;
      }
    }
    pages.back().push_back(Placed{&item, y});
    y += item.height;
  }

  std::string of = "Statement " + std::to_string(index + 1) + " of " + std::to_string(count) + ", page ";
  for (size_t p = 0; p < pages.size(); ++p) {
    if (p > 0) in.draw(kSmall, continued, kMargin, kMargin, kContentWidth, true, false);
    for (const Placed& placed : pages[p]) in.draw_item(*placed.item, placed.y);
    in.draw(kSmall, of + std::to_string(p + 1) + " of " + std::to_string(pages.size()), kMargin, kFooterTop,
            kContentWidth, true, true);
    cairo_show_page(in.cr);
    ++in.pages;
    if (auto st = in.status(); !st) return std::unexpected(st.error());
  }
  return static_cast<int64_t>(pages.size());
}

std::expected<void, std::string> StatementPages::finish() {
  Inside& in = *in_;
  if (auto st = in.status(); !st) return st;
  cairo_destroy(in.cr);
  in.cr = nullptr;
  cairo_surface_finish(in.surface);
  if (!in.error.empty()) return std::unexpected(in.error);
  cairo_status_t s = cairo_surface_status(in.surface);
  if (s != CAIRO_STATUS_SUCCESS)
    return std::unexpected(std::string("Cannot finish the PDF: ") + cairo_status_to_string(s));
  if (!in.flush()) return std::unexpected(in.error);
  in.stopped = true;
  return {};
}

}  // namespace statement_pdf
