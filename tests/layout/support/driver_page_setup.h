// The instance and top page every real-driver layout here starts from and the freeing it
// ends with, shared by the driver fixture, the layout benchmark and the layout fuzz target
// (which links no test support, hence header-only).
#pragma once

#include <cstdint>

#include "de_driver.h"
#include "de_pagelist.h"
#include "de_request.h"
#include "de_wmlvar.h"
#include "xml_parser.h"
#include "zdd_config.h"

namespace layouttest {

// A `width` x `height` view at 96 dpi with author styles, line heights and CSS on, the
// device's layout defaults and costs and a WML variable store.
inline void SetUpDriverInstance(DeContext& ctx, DeAppCallback app, int32_t width = 240, int32_t height = 320) {
  ctx.view = {0, 0, width, height};
  ctx.dpi = 96;
  ctx.appCallback = app;
  ctx.authorStyle = 1;
  ctx.lineHeightSwitch = 1;
  ctx.media.cssOn = 1;
  zdd_CfgGetLayoutDefaults(ctx.layoutDefaults);
  zdd_CfgGetLayoutItemCosts(kDeLayoutCosts, ctx.layoutCosts);
  zdi_WMLVarCreate(nullptr, &ctx.wmlVars);
}

// The page, strict, holds `doc` under `content` at `url` and is the instance's current and
// top page.
inline void SetUpDriverTopPage(DeContext& ctx, DePageContext& page, XMLParseResult& doc, DeDataNode& content,
                               char16_t* url) {
  page.document = &doc;
  page.strict = 1;
  page.contentNode = &content;
  page.pageUrl = url;
  content.uri = url;
  ctx.currentPage = ctx.topPage = &page;
}

// An instance as SetUpDriverInstance makes it, showing a page as SetUpDriverTopPage sets it.
inline void SetUpDriverPage(DeContext& ctx, DePageContext& page, XMLParseResult& doc, DeDataNode& content,
                            char16_t* url, DeAppCallback app, int32_t width = 240, int32_t height = 320) {
  SetUpDriverInstance(ctx, app, width, height);
  SetUpDriverTopPage(ctx, page, doc, content, url);
}

// Frees what the layout left on the page, ends `parser` when one is still open (it may add
// to the document), then frees the document; the instance keeps its built-in sheets and
// pools for the next page.
inline void FreeDriverTopPage(DeContext& ctx, DePageContext& page, XMLParseResult& doc, XMLParser* parser = nullptr) {
  deFreeRenderingInfo(&ctx, &page);
  deFreeLayoutPageRecords(&ctx, &page);
  zdi_CUtilsMemFree(ctx.memory, page.baseUrl);
  zdi_CUtilsMemFree(ctx.memory, page.baseTarget);
  deFreeStyleSheetEntries(&ctx, &page);
  if (page.commonSheet) {
    zdi_CSSFreeStyleSheet(&page.commonSheet->sheet);
    zdi_CUtilsMemFree(ctx.memory, page.commonSheet);
  }
  deDeleteRequestList(0, &ctx);
  deFreeDoList(&ctx);
  if (parser) zdi_XMLParseEnd(parser, &doc);
  zdi_XMLFreeResult(nullptr, &doc);
  ctx.currentPage = ctx.topPage = nullptr;
}

// Frees what the instance holds: its built-in sheets, pools and WML variables.
inline void FreeDriverInstance(DeContext& ctx) {
  deFreeLayoutInstance(&ctx);
  zdi_WMLVarDestroy(ctx.wmlVars);
}

// The page as FreeDriverTopPage frees it, then the instance.
inline void FreeDriverPage(DeContext& ctx, DePageContext& page, XMLParseResult& doc, XMLParser* parser = nullptr) {
  FreeDriverTopPage(ctx, page, doc, parser);
  FreeDriverInstance(ctx);
}

}  // namespace layouttest
