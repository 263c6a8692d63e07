#pragma once
#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "console/failure_words.h"

namespace quavelin {

// A page that the HTML parser could make nothing of, or an entry that lacks
// what the crawl reads from it.
struct page_error : failure {
  using failure::failure;
};

struct html_document_freer {
  void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
};
struct xpath_context_freer {
  void operator()(xmlXPathContext* context) const noexcept { xmlXPathFreeContext(context); }
};
struct xpath_object_freer {
  void operator()(xmlXPathObject* object) const noexcept { xmlXPathFreeObject(object); }
};
struct xml_string_freer {
  void operator()(xmlChar* text) const noexcept { xmlFree(text); }
};

using html_document = std::unique_ptr<xmlDoc, html_document_freer>;
using xpath_context = std::unique_ptr<xmlXPathContext, xpath_context_freer>;
using xpath_object = std::unique_ptr<xmlXPathObject, xpath_object_freer>;
using xml_string = std::unique_ptr<xmlChar, xml_string_freer>;

// Parses page text that is already known to be UTF-8. Broken markup is
// recovered from without a word on the console, nothing is fetched, and a
// character set declared inside the page is ignored. Throws page_error when
// no document results (an empty page, for one).
html_document parse_html_page(std::string_view text);

// Throws std::bad_alloc when libxml2 cannot allocate the context.
xpath_context make_xpath_context(xmlDoc* doc);

// The nodes an XPath 1.0 expression selects from the context node, in
// document order. Nodes belong to the document.
std::vector<xmlNode*> select_nodes(xmlXPathContext* context, xmlNode* node, const char* expression);

// The string value of a text or attribute node as the parser left it:
// character references decoded, nothing trimmed.
std::string node_text(xmlNode* node);

}  // namespace quavelin
