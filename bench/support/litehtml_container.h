// What the benchmarks' litehtml containers share: a client area of a given size, nothing
// drawn, no images, and fonts that are the porting layer's style heads. How fonts are made
// and text measured, and the media the page sees, are a benchmark's own, or those of
// PhoneContainer below: a 240 x 320 handheld measuring through our fonts, with our
// built-in sheet as litehtml's master sheet.
#pragma once

#include <litehtml/litehtml.h>

#include <memory>
#include <string>

#include "zdd_mmi.h"

namespace benchsupport {

// Answers the questions litehtml asks while it parses and lays out a page, with the drawing and
// navigation callbacks left empty. A font travels as an opaque handle: a derived class's
// create_font hands out a zdd_MMIStyleHead pointer cast to uint_ptr, text_width casts it back to
// measure with it, and delete_font ends its life. Font creation, text measuring, point conversion
// and media features are not defined here, so a benchmark instantiates a derived class such as
// PhoneContainer. PhoneContext provides the context, and with it the master sheet, that goes with
// such a container.
class Container : public litehtml::document_container {
 public:
  Container(int width, int height) : width_(width), height_(height) {}

  // The handle must come from a plain new of zdd_MMIStyleHead, as in PhoneContainer::create_font;
  // a derived class that hands out anything else has to override this too.
  void delete_font(litehtml::uint_ptr font) override { delete reinterpret_cast<zdd_MMIStyleHead*>(font); }
  void draw_text(litehtml::uint_ptr, const litehtml::tchar_t*, litehtml::uint_ptr, litehtml::web_color,
                 const litehtml::position&) override {}
  int get_default_font_size() const override { return 10; }
  void draw_list_marker(litehtml::uint_ptr, const litehtml::list_marker&) override {}
  void load_image(const litehtml::tchar_t*, const litehtml::tchar_t*, bool) override {}
  void get_image_size(const litehtml::tchar_t*, const litehtml::tchar_t*, litehtml::size& sz) override {
    sz.width = sz.height = 0;
  }
  void draw_background(litehtml::uint_ptr, const litehtml::background_paint&) override {}
  void draw_borders(litehtml::uint_ptr, const litehtml::borders&, const litehtml::position&, bool) override {}
  void set_caption(const litehtml::tchar_t*) override {}
  void set_base_url(const litehtml::tchar_t*) override {}
  void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
  void on_anchor_click(const litehtml::tchar_t*, const litehtml::element::ptr&) override {}
  void set_cursor(const litehtml::tchar_t*) override {}
  void transform_text(litehtml::tstring&, litehtml::text_transform) override {}
  // The text stays as it was passed, so an @import brings in no rules.
  void import_css(litehtml::tstring&, const litehtml::tstring&, litehtml::tstring&) override {}
  void set_clip(const litehtml::position&, const litehtml::border_radiuses&, bool, bool) override {}
  void del_clip() override {}
  void get_client_rect(litehtml::position& client) const override {
    client.x = client.y = 0;
    client.width = width_;
    client.height = height_;
  }
  // Null tells litehtml to build its own element for the tag.
  std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t*, const litehtml::string_map&,
                                                    const std::shared_ptr<litehtml::document>&) override {
    return nullptr;
  }
  void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override {
    language = "en";
    culture.clear();
  }

 protected:
  int width_;
  int height_;
};

class PhoneContainer : public Container {
 public:
  PhoneContainer() : Container(240, 320) {}
  litehtml::uint_ptr create_font(const litehtml::tchar_t*, int size, int weight, litehtml::font_style italic,
                                 unsigned int decoration, litehtml::font_metrics* fm) override {
    // Owned by litehtml through the returned handle until it calls delete_font.
    auto* head = new zdd_MMIStyleHead{};
    head->fontSize = size;
    head->face = -1;
    head->weight = uint16_t(weight);
    head->zoom = 100;
    head->fontStyle = italic == litehtml::fontStyleItalic ? 1 : 0;
    head->decoration = decoration ? 1 : 0;
    zdd_MMITextExtent e{};
    // Measured only after the head is filled in, since the extent is that of this style; just the
    // height is used.
    zdd_MMIGetTextExtent(nullptr, head, u"M", 0, &e);
    if (fm) {
      fm->height = e.height;
      // Integer shares of the height: 12 gives ascent 9, descent 3 and x-height 6. Taking the
      // descent as the remainder keeps the two adding up to the height despite rounding.
      fm->ascent = e.height * 4 / 5;
      fm->descent = e.height - fm->ascent;
      fm->x_height = e.height / 2;
      fm->draw_spaces = false;
    }
    return reinterpret_cast<litehtml::uint_ptr>(head);
  }
  int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) override {
    std::u16string wide;
    // One UTF-16 unit per byte. Going through unsigned char keeps byte 0xE9 at U+00E9; a signed
    // char would extend to 0xFFE9.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) wide += char16_t(*p);
    zdd_MMITextExtent e{};
    zdd_MMIGetTextExtent(nullptr, reinterpret_cast<zdd_MMIStyleHead*>(font), wide.c_str(), 0, &e);
    return e.width;
  }
  // Multiplies before dividing: 10 pt gives 960 / 72 = 13, while 96 / 72 first would truncate to
  // 1.
  int pt_to_px(int pt) const override { return pt * 96 / 72; }
  const litehtml::tchar_t* get_default_font_name() const override { return "sans"; }
  void get_media_features(litehtml::media_features& media) const override {
    media.type = litehtml::media_type_handheld;
    // Must agree with the size given to the Container constructor, or media queries and layout
    // would see different screens.
    media.width = media.device_width = 240;
    media.height = media.device_height = 320;
    media.color = 8;
    media.monochrome = 0;
    media.color_index = 256;
    media.resolution = 96;
  }
};

// A litehtml context whose master sheet is `masterSheet` (made once per program).
inline litehtml::context* PhoneContext(const std::string& masterSheet) {
  // Only the first call's sheet takes effect; later calls get the same context whatever they pass.
  // It is never deleted, so documents made from it can't outlive it.
  static litehtml::context* context = nullptr;
  if (!context) {
    context = new litehtml::context();
    static const std::string sheet = masterSheet;
    context->load_master_stylesheet(sheet.c_str());
  }
  return context;
}

}  // namespace benchsupport
