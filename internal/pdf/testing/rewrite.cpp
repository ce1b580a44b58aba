// Test fixtures: a PDF rewritten by qpdf, declared in testpdf.h. That header is not included:
// this file may be built as C++17 (see CMakeLists.txt) and the header is C++20.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <string>

namespace quorvel::pdf::testing {

std::string Rewrite(const std::string& pdf, const char* userPassword, const char* ownerPassword) {
  QPDF q;
  q.setSuppressWarnings(true);
  q.processMemoryFile("fixture", pdf.data(), pdf.size());
  QPDFWriter w(q);
  w.setOutputMemory();
  w.setStaticID(true);
  w.setCompressStreams(true);
  if (userPassword || ownerPassword) {
    w.setR6EncryptionParameters(userPassword ? userPassword : "",
                                ownerPassword ? ownerPassword : "owner", true, true, true, true,
                                true, true, qpdf_r3p_full, true);
  }
  w.write();
  auto buffer = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

}  // namespace quorvel::pdf::testing
