/*
 * Flushing before the stream's state is tested brings out errors that buffering would delay.
 */
#include "start/output.h"

namespace zozure {

int writeOutput(std::string_view text, std::string_view what, std::ostream& out, std::ostream& err) {
  out << text;
  out.flush();
  if (!out) {
    err << "write " << what << ": the output cannot be written\n";
    return 1;
  }
  return 0;
}

}  // namespace zozure
