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
// device's layout defaults and costs and a WML variable store; the page, strict, holds `doc`
// under `content` at `url` and is the instance's current and top page.
inline void SetUpDriverPage(DeContext& ctx, DePageContext& page, XMLParseResult& doc, DeDataNode& content,
                            char16_t* url, DeAppCallback app, int32_t width = 240, int32_t height = 320) {
  ctx.view = {0, 0, width, height};
  ctx.dpi = 96;
  ctx.appCallback = app;
  ctx.authorStyle = 1;
  ctx.lineHeightSwitch = 1;
  ctx.media.cssOn = 1;
  zdd_CfgGetLayoutDefaults(ctx.layoutDefaults);
  zdd_CfgGetLayoutItemCosts(kDeLayoutCosts, ctx.layoutCosts);
  zdi_WMLVarCreate(nullptr, &ctx.wmlVars);
  page.document = &doc;
  page.strict = 1;
  page.contentNode = &content;
  page.pageUrl = url;
  content.uri = url;
  ctx.currentPage = ctx.topPage = &page;
}

// Frees what the layout left on the page and the instance, ends `parser` when one is still
// open (it may add to the document), then frees the document and the WML variables.
inline void FreeDriverPage(DeContext& ctx, DePageContext& page, XMLParseResult& doc, XMLParser* parser = nullptr) {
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
  deFreeLayoutInstance(&ctx);
  if (parser) zdi_XMLParseEnd(parser, &doc);
  zdi_XMLFreeResult(nullptr, &doc);
  zdi_WMLVarDestroy(ctx.wmlVars);
}

}  // namespace layouttest
