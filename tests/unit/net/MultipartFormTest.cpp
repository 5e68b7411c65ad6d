/*
 * Compares the bytes of a multipart/form-data body with the exact expected text, since a missing
 * CRLF or dash would change how a server splits it. Parts are appended in call order to body(),
 * and finalized() returns that body plus the closing delimiter without storing it.
 */
#include "core/net/MultipartForm.h"

#include <gtest/gtest.h>

#include <string>

namespace mossferry {
namespace {

using namespace std::string_literals;

TEST(MultipartForm, OneFieldFinalizesToTheFixedLayout) {
    MultipartForm form("X");
    form.addField("a", "b");
    EXPECT_EQ(form.finalized(),
              "--X\r\n"
              "Content-Disposition: form-data; name=\"a\"\r\n"
              "\r\n"
              "b\r\n"
              "--X--\r\n");
    EXPECT_EQ(form.contentType(), "multipart/form-data; boundary=X");
}

TEST(MultipartForm, FilePartKeepsItsBytesUnchangedAndPartsStayInOrder) {
    // Bytes that look like line ends, a delimiter and a NUL must pass through untouched.
    const std::string data = "\x00\xff\r\n--B\r\n\"quoted\"\n"s;
    // The data holds "--B", but this form's delimiter is "--Mossferry-B", so it is plain content.
    // The s suffix above keeps the text from ending at its leading NUL.
    MultipartForm form("Mossferry-B");
    form.addField("branch", "main");
    form.addFile("_redirects", "_redirects", "application/octet-stream", data);
    form.addField("empty", "");
    EXPECT_EQ(form.finalized(),
              "--Mossferry-B\r\nContent-Disposition: form-data; name=\"branch\"\r\n\r\nmain\r\n"
              "--Mossferry-B\r\nContent-Disposition: form-data; name=\"_redirects\"; "
              "filename=\"_redirects\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                  data +
                  "\r\n"
                  "--Mossferry-B\r\nContent-Disposition: form-data; name=\"empty\"\r\n\r\n\r\n"
                  "--Mossferry-B--\r\n");
}

TEST(MultipartForm, FinalizingLeavesTheFormOpenForMoreParts) {
    MultipartForm form("X");
    EXPECT_EQ(form.finalized(), "--X--\r\n");  // no parts: the closing delimiter alone
    form.addField("a", "1");
    const std::string first = form.finalized();
    EXPECT_EQ(form.finalized(), first);
    EXPECT_EQ(form.body() + "--X--\r\n", first);
    form.addField("b", "2");
    EXPECT_EQ(form.finalized(), form.body() + "--X--\r\n");
    // find() gives the first match, so a closing delimiter left behind by an earlier finalized()
    // call would show up here as a smaller offset.
    EXPECT_EQ(form.finalized().find("--X--"), form.body().size());  // closed exactly once, at the end
}

}  // namespace
}  // namespace mossferry
