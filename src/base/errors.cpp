/*
 * Composes the fixed wording of the grid's errors and turns a captured exception back into a class
 * name and message for display.
 */
#include "base/errors.h"

#include <new>

namespace grid {

EGridException EGridException::OutOfRange(long long col, long long row) {
  return EGridException("Index Out of range Cell[Col=" + std::to_string(col) +
                        " Row=" + std::to_string(row) + "]");
}

EFOpenError EFOpenError::ForFile(std::string_view fileName) {
  std::string message = "Unable to open file \"";
  message.append(fileName);
  message += '"';
  return EFOpenError(message);
}

EReadError EReadError::ForFile(std::string_view fileName, std::string_view reason) {
  std::string message = "Unable to read file \"";
  message.append(fileName);
  message += "\": ";
  message.append(reason);
  return EReadError(message, reason);
}

// Rethrows to sort the error by type, so `error` must not be null. Handlers run from specific to
// general: std::exception first would catch them all and lose the class name.
ErrorInfo Describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return {std::string(e.ClassName()), e.what()};
  } catch (const std::bad_alloc&) {
    return {"EOutOfMemory", "Out of memory"};
  } catch (const std::length_error&) {
    // A container asked for more than its max_size() throws this instead of bad_alloc.
    return {"EOutOfMemory", "Out of memory"};
  } catch (const std::exception& e) {
    return {"Exception", e.what()};
  } catch (...) {
    return {"Exception", "Unknown error"};
  }
}

}  // namespace grid
