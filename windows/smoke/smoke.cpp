// A smoke test of the Windows builds of the libraries the program uses: one
// executable that links them statically and uses each the way the program
// does. Run under wine by windows/smoke/run.sh.
//
//   smoke.exe             every check, including HTTPS to the service's host
//                         (inside the test sandbox, where that is the fake
//                         service signed by the run's test CA)
//   smoke.exe --offline   every check but the network ones
//
// HTTPS is checked twice: as libcurl's Schannel does it alone, and with a
// pre-request callback that checks the server's certificate chain and name
// against the Windows certificate store (crypt32) before the request is sent.
// Wine's Schannel accepts any certificate; its crypt32 does check them.
//
// Prints one line per check and exits with 0 when all of them passed.
#include <curl/curl.h>
#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>
#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <windows.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Raised by check alone; main turns it into the exit code, so one failed check does not stop the
// later ones.
int failures = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++failures;
}

void sqlite_checks() {
  // A database left by an earlier run would already hold the table, and CREATE TABLE would fail.
  std::remove("smoke.db");
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2("smoke.db", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  check(rc == SQLITE_OK, "sqlite: open smoke.db (" + std::string(sqlite3_libversion()) + ")");
  if (rc != SQLITE_OK) return;
  rc = sqlite3_exec(db,
                    "PRAGMA journal_mode=WAL;"
                    "CREATE TABLE song(name TEXT, artist TEXT);"
                    "INSERT INTO song VALUES('晴天', '周杰伦'), ('后来', '刘若英');",
                    nullptr, nullptr, nullptr);
  // sqlite3_exec stops at the first statement that fails, so the message belongs to that one.
  check(rc == SQLITE_OK, std::string("sqlite: WAL, create, insert: ") + sqlite3_errmsg(db));
  sqlite3_stmt* stmt = nullptr;
  rc = sqlite3_prepare_v2(db, "SELECT artist FROM song WHERE name LIKE ?", -1, &stmt, nullptr);
  std::string found;
  if (rc == SQLITE_OK) {
    // The pattern is a literal that outlives the statement, so SQLite need not copy it. The length
    // is in bytes, without the final NUL. Only 晴天 matches, which makes 周杰伦 the one artist
    // expected.
    sqlite3_bind_text64(stmt, 1, "%晴%", std::strlen("%晴%"), SQLITE_STATIC, SQLITE_UTF8);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // The text belongs to the statement and is good only until the next step, so it is copied at
      // once.
      found += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
  }
  // The statement must go before its connection closes. After a failed prepare it is null, which
  // finalize accepts.
  sqlite3_finalize(stmt);
  check(found == "周杰伦", "sqlite: query by a Chinese title gives '" + found + "'");
  sqlite3_close_v2(db);
}

void libxml2_checks() {
  xmlInitParser();
  // The unclosed tags and the bare ampersand would stop an XML parser; the HTML parser repairs
  // them and still returns a document.
  const std::string_view page =
      "<html><head><meta charset=\"utf-8\"><title>歌手</title></head><body>"
      "<ul id=\"m-artist-box\"><li><a href=\"/artist?id=6452\" class=\"nm\">周杰伦</a></li>"
      "<li><a href=\"/artist?id=8325\" class=\"nm\">梁静茹</a><br></li></ul>"
      "<p>unclosed <b>tags & bare ampersand</body></html>";
  // The first two flags silence the parser's messages about such markup, and the third forbids it
  // to fetch anything over the network.
  const int options = HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
  xmlDoc* doc = htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "UTF-8",
                               options);
  check(doc != nullptr, "libxml2: parse an HTML page (" + std::string(LIBXML_DOTTED_VERSION) + ")");
  if (doc == nullptr) return;
  xmlXPathContext* context = xmlXPathNewContext(doc);
  // The path starts with //, so it searches the whole document whatever node it is evaluated from.
  xmlXPathObject* result = xmlXPathNodeEval(
      xmlDocGetRootElement(doc),
      reinterpret_cast<const xmlChar*>("//ul[@id='m-artist-box']/li/a[@class='nm']"), context);
  std::string names;
  std::string hrefs;
  // The node set can be null even in a result of the right type, so both are tested before the
  // loop.
  if (result != nullptr && result->type == XPATH_NODESET && result->nodesetval != nullptr) {
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
      xmlNode* node = result->nodesetval->nodeTab[i];
      // Both strings are allocated for the caller, so they are copied into names and hrefs and
      // then released with xmlFree.
      xmlChar* text = xmlNodeGetContent(node);
      xmlChar* href = xmlGetProp(node, reinterpret_cast<const xmlChar*>("href"));
      names += std::string(reinterpret_cast<const char*>(text)) + ";";
      hrefs += std::string(reinterpret_cast<const char*>(href)) + ";";
      xmlFree(text);
      xmlFree(href);
    }
  }
  check(names == "周杰伦;梁静茹;" && hrefs == "/artist?id=6452;/artist?id=8325;",
        "libxml2: XPath gives " + names + " " + hrefs);
  // The result's nodes belong to the document, so the document is freed last.
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(context);
  xmlFreeDoc(doc);
}

void icu_checks() {
  check(u_charType(0x0663) == U_DECIMAL_DIGIT_NUMBER && u_charDigitValue(0x0663) == 3,
        "icu: ARABIC-INDIC DIGIT THREE is the digit 3");
  check(u_charType(0xFF17) == U_DECIMAL_DIGIT_NUMBER && u_charDigitValue(0xFF17) == 7,
        "icu: FULLWIDTH DIGIT SEVEN is the digit 7");
  // The character means three but is classed as a letter, so a test by category must not take it
  // for a digit.
  check(u_charType(0x4E09) != U_DECIMAL_DIGIT_NUMBER, "icu: 三 is no decimal digit");
  // u_isUWhiteSpace follows the Unicode White_Space property, which includes the no-break space;
  // ICU's u_isWhitespace leaves it out.
  check(u_isUWhiteSpace(0x3000) && u_isUWhiteSpace(0x00A0) && u_isUWhiteSpace(' ') &&
            !u_isUWhiteSpace('a') && !u_isUWhiteSpace(0x200B),
        "icu: white space: ideographic space, NBSP, space; not 'a', not ZWSP");
  const auto width = [](UChar32 c) { return u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH); };
  check(width(0x4E2D) == U_EA_WIDE && width(0x1F600) == U_EA_WIDE &&
            width(0xFF21) == U_EA_FULLWIDTH && width('a') == U_EA_NARROW &&
            width(0xFF76) == U_EA_HALFWIDTH,
        "icu: East Asian width of 中, 😀, Ａ, a, ｶ");
  check(u_charType(0x0301) == U_NON_SPACING_MARK && u_charType(0x20DD) == U_ENCLOSING_MARK &&
            u_charType(0x200D) == U_FORMAT_CHAR,
        "icu: general category of U+0301, U+20DD, U+200D");
  // The bytes are 3 for 中, 4 for the emoji and 1 that is not valid UTF-8, so length is 8 once the
  // final NUL is taken off.
  const char text[] = "中\xF0\x9F\x98\x80\xFF";
  const std::int32_t length = sizeof text - 1;
  std::int32_t i = 0;
  UChar32 points[3];
  // U8_NEXT moves i past what it read, here from 0 to 3, 7 and 8, and gives a negative value for
  // the bad byte.
  for (UChar32& c : points) U8_NEXT(text, i, length, c);
  check(points[0] == 0x4E2D && points[1] == 0x1F600 && points[2] < 0 && i == length,
        "icu: U8_NEXT decodes 中, 😀 and flags a bad byte");
}

// libcurl may call this several times for one body, so it appends. Returning any count but the
// full one would make libcurl fail the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// What check_peer gets through its data pointer. It lives in fetch's frame, which outlasts the
// transfer that uses it.
struct peer_check {
  CURL* easy;
  std::wstring host;
};

// The server's certificate chain, checked by crypt32 against the current
// user's trusted roots, and its name against the host; called once the TLS
// handshake is done, before the request goes out.
int check_peer(void* data, char*, char*, int, int) {
  const auto* check = static_cast<const peer_check*>(data);
  curl_tlssessioninfo* tls = nullptr;
  // The internals pointer is a security context handle only under the Schannel backend, so the
  // backend is tested before the cast below. Without a session to examine, the request is aborted.
  if (curl_easy_getinfo(check->easy, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || tls == nullptr ||
      tls->backend != CURLSSLBACKEND_SCHANNEL || tls->internals == nullptr) {
    return CURL_PREREQFUNC_ABORT;
  }
  PCCERT_CONTEXT cert = nullptr;
  if (QueryContextAttributesW(static_cast<CtxtHandle*>(tls->internals),
                              SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) != SEC_E_OK ||
      cert == nullptr) {
    return CURL_PREREQFUNC_ABORT;
  }
  CERT_CHAIN_PARA chain_para{};
  chain_para.cbSize = sizeof chain_para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The certificate's own store is passed along so that intermediates sent by the server can be
  // found. Success here means only that a chain was built, even one that ends in an untrusted
  // root; the policy call below judges it.
  bool ok = CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &chain_para, 0,
                                    nullptr, &chain);
  if (ok) {
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = const_cast<wchar_t*>(check->host.c_str());
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    // The return value says whether the policy could be evaluated and dwError holds the verdict,
    // so both must be good.
    ok = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
         status.dwError == 0;
    if (!ok) std::printf("     crypt32 says 0x%08lx\n", status.dwError);
    CertFreeCertificateChain(chain);
  }
  // The query above handed over a reference to the certificate, which is released on both
  // outcomes.
  CertFreeCertificateContext(cert);
  // An abort makes curl_easy_perform return an error with no request sent, which is why the
  // refusal checks expect an empty body.
  return ok ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

// One GET as the program makes it; returns the curl code, fills body and
// status. With host set, the pre-request check above runs for that name.
CURLcode fetch(const std::string& url, std::string& body, long& status, std::string& error,
               const wchar_t* host = nullptr) {
  CURL* easy = curl_easy_init();
  peer_check check{easy, host ? host : L""};
  if (host != nullptr) {
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, check_peer);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &check);
  }
  // libcurl may write here until the handle is cleaned up, so the buffer is declared in the same
  // scope. It starts empty to show whether a message was written.
  char message[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(easy);
  // The code is 0 when no response arrived, as after a refused certificate.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  error = message[0] ? message : curl_easy_strerror(rc);
  curl_easy_cleanup(easy);
  return rc;
}

void curl_checks(bool network) {
  check(curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK, "curl: global init");
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::string protocols;
  // The list ends with a null pointer. It is compared as a whole below, so a build with one
  // protocol more than HTTP and HTTPS fails the check.
  for (const char* const* p = info->protocols; *p != nullptr; ++p) protocols += *p + std::string(" ");
  check(info->ssl_version != nullptr && std::string_view(info->ssl_version).find("Schannel") == 0 &&
            protocols == "http https ",
        std::string("curl: ") + info->version + ", TLS " + (info->ssl_version ? info->ssl_version : "none") +
            ", protocols " + protocols);
  // The program unsets the CA directory; Schannel has none to unset.
  CURL* easy = curl_easy_init();
  const CURLcode capath = curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  curl_easy_cleanup(easy);
  // Lines marked "note" record an answer without counting it, so neither result changes the exit
  // code.
  std::printf("note CURLOPT_CAPATH=NULL answers %d (%s)\n", static_cast<int>(capath),
              curl_easy_strerror(capath));
  if (!network) return;

  std::string body;
  long status = 0;
  std::string error;
  // Captures by reference, so it reports what the latest fetch left in error and status and must
  // be called after it.
  const auto said = [&](CURLcode rc) {
    return std::to_string(rc) + " " + error + ", HTTP " + std::to_string(status);
  };
  CURLcode rc = fetch("https://music.163.com/_t/echo", body, status, error);
  check(rc == CURLE_OK && status == 200 && body.find("/_t/echo") != std::string::npos,
        "curl: https://music.163.com/_t/echo: " + said(rc) + ", " + std::to_string(body.size()) +
            " bytes");
  // fetch appends to body, so it is emptied before each further request; otherwise the search for
  // the path could match the previous answer.
  body.clear();
  rc = fetch("https://music.163.com/_t/echo", body, status, error, L"music.163.com");
  check(rc == CURLE_OK && status == 200 && body.find("/_t/echo") != std::string::npos,
        "curl+crypt32: https://music.163.com/_t/echo: " + said(rc));
  body.clear();
  // Without TLS there is no certificate to examine, so no host is given.
  rc = fetch("http://music.163.com/_t/echo", body, status, error);
  check(rc == CURLE_OK && status == 200, "curl: plain http: " + said(rc));

  // Schannel alone: refused on Windows; wine's Schannel does not check.
  body.clear();
  // The outcome depends on whose Schannel runs, so it is printed and not checked.
  rc = fetch("https://untrusted.test:8443/_t/echo", body, status, error);
  std::printf("note Schannel alone, self-signed certificate: %s\n", said(rc).c_str());
  body.clear();
  rc = fetch("https://wrong-name.test/_t/echo", body, status, error);
  std::printf("note Schannel alone, certificate for another name: %s\n", said(rc).c_str());

  body.clear();
  // The same address as in the first note, now with the host name given, so check_peer decides and
  // the refusal is expected under wine too.
  rc = fetch("https://untrusted.test:8443/_t/echo", body, status, error, L"untrusted.test");
  check(rc != CURLE_OK && body.empty(),
        "curl+crypt32: a self-signed certificate is refused: " + said(rc));
  body.clear();
  rc = fetch("https://wrong-name.test/_t/echo", body, status, error, L"wrong-name.test");
  check(rc != CURLE_OK && body.empty(),
        "curl+crypt32: a certificate for another name is refused: " + said(rc));
  curl_global_cleanup();
}

}  // namespace

int main(int argc, char** argv) {
  // Only the first argument is looked at; anything but --offline there leaves the network checks
  // on.
  const bool network = !(argc > 1 && std::strcmp(argv[1], "--offline") == 0);
  sqlite_checks();
  libxml2_checks();
  icu_checks();
  curl_checks(network);
  std::printf("%s\n", failures == 0 ? "all passed" : "FAILED");
  return failures == 0 ? 0 : 1;
}
