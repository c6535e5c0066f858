#include "spans.h"

namespace kbgrid::python {

bool is_core_layout(const py::array& a, bool real_ok) {
  if (!(a.flags() & py::array::c_style)) return false;
  const py::dtype d = a.dtype();
  if (!d.attr("isnative").cast<bool>()) return false;
  if (d.kind() == 'c') return d.itemsize() == 16;
  return real_ok && d.kind() == 'f' && d.itemsize() == 8;
}

}  // namespace kbgrid::python
