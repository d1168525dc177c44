// Heap types for result records and enumerations.
#include "bind/types.hpp"

#include <cstring>

namespace tavex::bind {

namespace {

struct EnumInstance {
  PyObject_HEAD
  long value;
};

std::vector<std::pair<PyObject*, const EnumClass*>>& enum_classes() {
  static std::vector<std::pair<PyObject*, const EnumClass*>> classes;
  return classes;
}

const EnumClass* enum_class_of(PyObject* obj) {
  for (const auto& [type, cls] : enum_classes()) {
    if (reinterpret_cast<PyObject*>(Py_TYPE(obj)) == type) return cls;
  }
  return nullptr;
}

PyObject* enum_repr(PyObject* self) {
  const EnumClass* cls = enum_class_of(self);
  long value = reinterpret_cast<EnumInstance*>(self)->value;
  const char* member = cls ? cls->member_name(value) : nullptr;
  return PyUnicode_FromFormat("%s.%s", cls ? cls->name() : "?", member ? member : "?");
}

PyObject* enum_int(PyObject* self) {
  return PyLong_FromLong(reinterpret_cast<EnumInstance*>(self)->value);
}

PyObject* enum_richcompare(PyObject* self, PyObject* other, int op) {
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  long mine = reinterpret_cast<EnumInstance*>(self)->value;
  long theirs = 0;
  if (PyObject_TypeCheck(other, Py_TYPE(self))) {
    theirs = reinterpret_cast<EnumInstance*>(other)->value;
  } else if (PyLong_Check(other)) {
    int overflow = 0;
    theirs = PyLong_AsLongAndOverflow(other, &overflow);
    if (theirs == -1 && PyErr_Occurred()) return nullptr;
    if (overflow != 0) return PyBool_FromLong(op == Py_NE);
  } else {
    Py_RETURN_NOTIMPLEMENTED;
  }
  return PyBool_FromLong((mine == theirs) == (op == Py_EQ));
}

void enum_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

}  // namespace

PyObject* refuse_construction(PyTypeObject* type, PyObject*, PyObject*) {
  Ref name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__"));
  if (!name) return nullptr;
  PyErr_Format(PyExc_TypeError, "No constructor defined for %U", name.get());
  return nullptr;
}

std::string qualified_name(PyObject* module, const char* name) {
  const char* module_name = PyModule_GetName(module);
  if (module_name == nullptr) {
    PyErr_Clear();
    return name;
  }
  return std::string(module_name) + "." + name;
}

PyObject* make_heap_type(PyObject* module, const std::string& spec_name, int basicsize,
                         std::vector<PyType_Slot> slots) {
  slots.push_back({0, nullptr});
  PyType_Spec spec{};
  spec.name = spec_name.c_str();
  spec.basicsize = basicsize;
  spec.itemsize = 0;
  // NOTE: immutable: no attribute of the class can be set or deleted, so
  // its refusing tp_new stays in place and no instance exists that an
  // entry point did not fill (a replaced __new__ could hand an empty one
  // to the getters). It also refuses __class__ assignment to or from it.
  spec.flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
  spec.slots = slots.data();
  return PyType_FromModuleAndSpec(module, &spec, nullptr);
}

long enum_instance_value(PyObject* obj) { return reinterpret_cast<EnumInstance*>(obj)->value; }

PyObject* enum_instance_new(PyObject* type, long value) {
  auto alloc = reinterpret_cast<allocfunc>(
      PyType_GetSlot(reinterpret_cast<PyTypeObject*>(type), Py_tp_alloc));
  PyObject* obj = alloc(reinterpret_cast<PyTypeObject*>(type), 0);
  if (obj != nullptr) reinterpret_cast<EnumInstance*>(obj)->value = value;
  return obj;
}

const char* EnumClass::member_name(long value) const {
  for (const Member& m : members_) {
    if (m.value == value) return m.name;
  }
  return nullptr;
}

PyObject* EnumClass::create(PyObject* module) {
  spec_name_ = qualified_name(module, name());
  std::vector<PyType_Slot> slots = {
      {Py_tp_doc, const_cast<char*>(doc_)},
      {Py_tp_dealloc, reinterpret_cast<void*>(&enum_dealloc)},
      {Py_tp_new, reinterpret_cast<void*>(&refuse_construction)},
      {Py_tp_repr, reinterpret_cast<void*>(&enum_repr)},
      {Py_tp_richcompare, reinterpret_cast<void*>(&enum_richcompare)},
      // Equality without a hash: members are deliberately unhashable.
      {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
      {Py_nb_int, reinterpret_cast<void*>(&enum_int)},
  };
  Ref type(make_heap_type(module, spec_name_, static_cast<int>(sizeof(EnumInstance)), slots));
  if (!type) return nullptr;
  for (const Member& m : members_) {
    Ref member(enum_instance_new(type.get(), m.value));
    // NOTE: the class is immutable, so its own setattr refuses; the
    // generic one writes the class namespace directly, as creation would.
    Ref key(PyUnicode_FromString(m.name));
    if (!member || !key || PyObject_GenericSetAttr(type.get(), key.get(), member.get()) < 0) {
      return nullptr;
    }
  }
  PyType_Modified(reinterpret_cast<PyTypeObject*>(type.get()));
  enum_classes().emplace_back(type.get(), this);
  Py_INCREF(type.get());  // the class lives for the process
  *type_slot_ = type.get();
  return type.release();
}

}  // namespace tavex::bind
