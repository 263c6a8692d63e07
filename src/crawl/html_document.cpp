/*
 * Turns page text into a libxml2 tree and reads nodes out of it. A caller parses the page, makes
 * an XPath context on the document, runs expressions through that context and copies node text
 * into strings. The document has to outlive both the context and the node pointers handed out.
 */
#include "crawl/html_document.h"

#include <climits>
#include <new>

namespace quavelin {

html_document parse_html_page(std::string_view text) {
  // htmlReadMemory takes the length as an int, so a larger size would be narrowed by the cast
  // below.
  if (text.size() > static_cast<std::size_t>(INT_MAX))
    throw page_error({.kind = failure_kind::page_too_large});
  xmlInitParser();
  // The text was decoded before it got here, so its encoding is stated and a
  // <meta charset> in the page must not make the parser decode it again.
  constexpr int options = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR |
                          HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC;
  html_document doc(
      htmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", options));
  if (!doc) throw page_error({.kind = failure_kind::page_unparsable});
  return doc;
}

xpath_context make_xpath_context(xmlDoc* doc) {
  xpath_context context(xmlXPathNewContext(doc));
  if (!context) throw std::bad_alloc();
  return context;
}

std::vector<xmlNode*> select_nodes(xmlXPathContext* context, xmlNode* node,
                                   const char* expression) {
  const xpath_object result(
      xmlXPathNodeEval(node, reinterpret_cast<const xmlChar*>(expression), context));
  if (!result) throw page_error({.kind = failure_kind::page_unparsable});
  std::vector<xmlNode*> nodes;
  if (result->type == XPATH_NODESET && result->nodesetval != nullptr) {
    const xmlNodeSet& set = *result->nodesetval;
    // Only the pointers are copied: result frees its own array on return, while the nodes stay in
    // the tree.
    nodes.assign(set.nodeTab, set.nodeTab + set.nodeNr);
  }
  return nodes;
}

std::string node_text(xmlNode* node) {
  const xml_string content(xmlNodeGetContent(node));
  if (!content) return {};
  return reinterpret_cast<const char*>(content.get());
}

}  // namespace quavelin
