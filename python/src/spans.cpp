/*
 * Decides whether a NumPy array's memory can be viewed directly as the core's values.
 */
#include "spans.h"

namespace kbgrid::python {

template <typename Real>
bool is_core_layout(const py::array& a, bool real_ok) {
  if (!(a.flags() & py::array::c_style)) return false;
  const py::dtype d = a.dtype();
  if (!d.attr("isnative").cast<bool>()) return false;
  if (d.kind() == 'c') return d.itemsize() == 2 * static_cast<py::ssize_t>(sizeof(Real));
  return real_ok && d.kind() == 'f' && d.itemsize() == static_cast<py::ssize_t>(sizeof(Real));
}

// The template body is visible only in this file, so a further precision needs its own
// instantiation here.
template bool is_core_layout<double>(const py::array&, bool);
template bool is_core_layout<float>(const py::array&, bool);

}  // namespace kbgrid::python
