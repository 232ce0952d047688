"""The module object, its classes, their docstrings and the rules every method
follows: argument matching, the exception types."""

import gc
import importlib
import sys
import weakref

import pytest

import expected_docs
import vornlangpy
from helpers import VornError, fault_type
from vornlangpy import Arg, Callable, CallableGenerator, Compiler, Interpreter, Prop

CLASSES = [Interpreter, Compiler, Arg, Callable, CallableGenerator, Prop]
HAVE_GC = 1 << 14


def test_all_lists_the_six_classes_in_order():
    assert vornlangpy.__all__ == [
        "Interpreter",
        "Compiler",
        "Arg",
        "Callable",
        "CallableGenerator",
        "Prop",
    ]
    assert [getattr(vornlangpy, name) for name in vornlangpy.__all__] == CLASSES


def test_module_docstring():
    assert vornlangpy.__doc__ == expected_docs.MODULE


def test_vorn_error_is_raised_but_not_exported():
    assert not hasattr(vornlangpy, "VornError")
    with pytest.raises(Exception) as caught:
        Compiler().into_raw()
    error_type = type(caught.value)
    assert error_type is VornError
    assert error_type.__name__ == "VornError"
    assert error_type.__module__ == "vornlangpy"
    assert error_type.__bases__ == (Exception,)
    assert error_type.__doc__ is None
    assert caught.value.args == ("No program to convert",)
    assert str(caught.value) == "No program to convert"


def test_the_same_vorn_error_type_serves_every_raise():
    with pytest.raises(Exception) as first:
        Interpreter("bogus")
    with pytest.raises(Exception) as second:
        Compiler().into_interpreter()
    assert type(first.value) is type(second.value) is VornError


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_classes_show_as_builtins(cls):
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == cls.__name__
    assert cls.__bases__ == (object,)
    assert repr(cls) == f"<class 'builtins.{cls.__name__}'>"
    assert not cls.__flags__ & HAVE_GC


CLASS_DOCS = {
    Interpreter: expected_docs.INTERPRETER,
    Compiler: expected_docs.COMPILER,
    Callable: expected_docs.CALLABLE,
    CallableGenerator: expected_docs.CALLABLE_GENERATOR,
    Prop: expected_docs.PROP,
}


@pytest.mark.parametrize("cls", list(CLASS_DOCS), ids=lambda c: c.__name__)
def test_class_doc_texts(cls):
    header = f"{cls.__name__}{cls.__text_signature__}\n--\n\n"
    assert header + (cls.__doc__ or "") == CLASS_DOCS[cls]


def test_arg_doc_has_no_signature():
    assert Arg.__text_signature__ is None
    assert Arg.__doc__ == expected_docs.ARG


METHOD_TABLES = {
    Interpreter: [
        "check_if_callable",
        "register_callable",
        "check_if_prop",
        "register_property",
        "reset",
        "stop",
        "run",
    ],
    Compiler: [
        "check_if_callable",
        "register_callable",
        "check_if_prop",
        "register_property",
        "compile",
        "print_errors",
        "has_program",
        "into_interpreter",
        "into_raw",
    ],
    Arg: ["is_value", "is_word", "matches_word"],
    Callable: ["call", "terminate"],
    CallableGenerator: ["generate", "check_syntax"],
    Prop: ["get", "set", "is_settable"],
}


@pytest.mark.parametrize(
    "cls, name",
    [(cls, name) for cls, names in METHOD_TABLES.items() for name in names],
    ids=lambda x: getattr(x, "__name__", x),
)
def test_method_doc_texts(cls, name):
    function = getattr(cls, name)
    header = f"{name}{function.__text_signature__}\n--\n\n"
    assert header + function.__doc__ == expected_docs.METHODS[name]


# Methods added after the specified ones, which keep their order ahead of them.
ADDED_METHODS = {
    Interpreter: ["tasks", "set_step_limit"],
    Compiler: ["diagnostics", "set_quiet"],
}


@pytest.mark.parametrize("cls", METHOD_TABLES, ids=lambda c: c.__name__)
def test_methods_are_in_table_order(cls):
    own = [name for name in vars(cls) if not name.startswith("__")]
    assert own == METHOD_TABLES[cls] + ADDED_METHODS.get(cls, [])


def test_static_checks_are_static():
    for cls in (Interpreter, Compiler):
        assert isinstance(vars(cls)["check_if_callable"], staticmethod)
        assert isinstance(vars(cls)["check_if_prop"], staticmethod)
        assert cls.check_if_callable(CallableGenerator())
        assert cls().check_if_prop(Prop())


@pytest.mark.parametrize("cls", [Interpreter, Compiler, Arg], ids=lambda c: c.__name__)
def test_final_classes_refuse_subclasses(cls):
    with pytest.raises(TypeError, match="is not an acceptable base type"):
        type("Sub", (cls,), {})


def test_arg_cannot_be_instantiated():
    with pytest.raises(TypeError):
        Arg()


@pytest.mark.parametrize("cls", [Interpreter, Compiler, Callable, CallableGenerator, Prop])
def test_instances_have_no_dict_or_weakref_and_are_not_tracked(cls):
    instance = cls()
    assert not hasattr(instance, "__dict__")
    with pytest.raises(AttributeError):
        instance.anything = 1
    with pytest.raises(TypeError):
        weakref.ref(instance)
    assert not gc.is_tracked(instance)


@pytest.mark.parametrize("cls", [Callable, CallableGenerator, Prop])
def test_base_constructors_ignore_their_arguments(cls):
    assert type(cls(1, 2, key=3)) is cls

    class Sub(cls):
        def __init__(self, a, b, key):
            super().__init__(a, b, key=key)
            self.seen = (a, b, key)

    assert Sub(1, 2, key=3).seen == (1, 2, 3)


def test_one_class_may_derive_from_callable_and_generator():
    class Both(Callable, CallableGenerator):
        pass

    both = Both()
    assert isinstance(both, Callable) and isinstance(both, CallableGenerator)
    assert Interpreter.check_if_callable(both)


def test_a_second_import_yields_the_same_module():
    first = sys.modules.pop("vornlangpy")
    try:
        again = importlib.import_module("vornlangpy")
        assert again is first
    finally:
        sys.modules["vornlangpy"] = first


def test_subinterpreters_are_refused():
    interpreters = pytest.importorskip("_interpreters")
    for config in ("legacy", "isolated"):
        interpreter = interpreters.create(config)
        try:
            failure = interpreters.run_string(interpreter, "import vornlangpy")
        finally:
            interpreters.destroy(interpreter)
        assert failure is not None and failure.type.__name__ == "ImportError"
        assert "subinterpreters" in failure.msg


def test_fault_type_derives_from_base_exception_only():
    fault = fault_type()
    assert fault.__bases__ == (BaseException,)
    assert not issubclass(fault, Exception)
    assert fault.__module__ == "vornlangpy"


# Each case: the call, and the exact TypeError message.
ARGUMENT_ERRORS = [
    (
        lambda: Compiler().compile(),
        "Compiler.compile() missing 1 required positional argument: 'source'",
    ),
    (
        lambda: Compiler().compile("", ""),
        "Compiler.compile() takes 1 positional argument but 2 were given",
    ),
    (
        lambda: Compiler().compile(text=""),
        "Compiler.compile() got an unexpected keyword argument 'text'",
    ),
    (
        lambda: Compiler().compile("", source=""),
        "Compiler.compile() got multiple values for argument 'source'",
    ),
    (lambda: Compiler(1), "Compiler.__new__() takes 0 positional arguments but 1 was given"),
    (
        lambda: Interpreter(None, None),
        "Interpreter.__new__() takes from 0 to 1 positional arguments but 2 were given",
    ),
    (
        lambda: Interpreter(text=""),
        "Interpreter.__new__() got an unexpected keyword argument 'text'",
    ),
    (
        lambda: Interpreter().register_callable(),
        "Interpreter.register_callable() missing 2 required positional arguments: "
        "'name' and 'value'",
    ),
    (
        lambda: Interpreter().register_property(value=Prop()),
        "Interpreter.register_property() missing 1 required positional argument: 'name'",
    ),
    (lambda: Interpreter().run(1), "Interpreter.run() takes 0 positional arguments but 1 was given"),
    (
        lambda: Interpreter.check_if_prop(),
        "Interpreter.check_if_prop() missing 1 required positional argument: 'value'",
    ),
    (
        lambda: Compiler().print_errors(all=True),
        "Compiler.print_errors() got an unexpected keyword argument 'all'",
    ),
    (
        lambda: Prop().set(),
        "Prop.set() missing 1 required positional argument: 'value'",
    ),
    (
        lambda: CallableGenerator().generate(),
        "CallableGenerator.generate() missing 1 required positional argument: 'args'",
    ),
]


@pytest.mark.parametrize("call, message", ARGUMENT_ERRORS)
def test_argument_mismatch_messages(call, message):
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == message


# Each case: the call, and the parameter named in the message's prefix.
ARGUMENT_TYPES = [
    (lambda: Compiler().compile(5), "source"),
    (lambda: Compiler().compile(source=b"x"), "source"),
    (lambda: Interpreter(b"push 1"), "ir"),
    (lambda: Interpreter(ir=3), "ir"),
    (lambda: Interpreter().register_callable(1, CallableGenerator()), "name"),
    (lambda: Compiler().register_property(None, Prop()), "name"),
    (lambda: CallableGenerator().generate(()), "args"),
    (lambda: CallableGenerator().check_syntax("x"), "args"),
]


@pytest.mark.parametrize("call, parameter", ARGUMENT_TYPES)
def test_argument_type_messages(call, parameter):
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value).startswith(f"argument '{parameter}': ")


def test_argument_type_message_names_both_types():
    with pytest.raises(TypeError) as caught:
        Compiler().compile(5)
    assert "int" in str(caught.value) and "str" in str(caught.value)


def test_arguments_by_keyword():
    interpreter = Interpreter(ir="")
    interpreter.register_callable(value=CallableGenerator(), name="beep")
    interpreter.register_property(name="speed", value=Prop())
    assert Interpreter.check_if_callable(value=CallableGenerator())
    assert not Interpreter.check_if_prop(value=1)
