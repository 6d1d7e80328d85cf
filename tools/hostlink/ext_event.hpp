// What the host sees of the extension, one event at a time.
#pragma once

#include <cstddef>
#include <string>

namespace kivext_host {

struct ExtEvent {
  enum class Kind {
    kFrame,       // a stdout line that decodes as a frame: line, type, id
    kMalformed,   // a stdout line that is no frame: line, error
    kOverlong,    // a stdout line too long to read, skipped: bytes, and the type and id of
                  // its envelope when its head has them (empty when not)
    kDiagnostic,  // a stderr line: line
    kExited,      // the extension has ended: status (a wait status), error (it in words)
    kInputReady,  // the caller's own descriptor is readable
  };

  Kind kind = Kind::kFrame;
  std::string line;
  std::string type;
  std::string id;
  std::string error;
  std::size_t bytes = 0;
  int status = 0;
};

}  // namespace kivext_host
