// The docstrings of the module, its classes and their methods. A class's
// text starts with its constructor's signature, followed by "\n--\n\n",
// which is how Python tells the two apart; a method's text is what follows
// its signature, which the method's table row writes.
// Every text here is fixed, byte for byte, oddities included: "read the TODO
// docs", "an Vorn", the spaces before some line feeds. Do not correct them.
#pragma once

namespace vornpy::docs {

// "read the TODO docs" is part of the fixed text.
inline constexpr char module[] =
    "A Python implementation of the Vorn automation language. For a specification of the language, "
    "as\n"
    "well as an introduction to the external concepts, read the TODO docs.";

// Signature and marker only, with nothing after them: Python reports `(ir=None)` as the
// constructor's signature and an empty description.
inline constexpr char interpreter[] =
    "Interpreter(ir=None)\n"
    "--\n"
    "\n";

// The compiler lists this method as static with `AccessMode::none`, so it takes no object and no
// access flag. The spaces that end three of the lines belong to the text.
inline constexpr char check_if_callable[] =
    "Checks if a value is a subclass of `CallableGenerator`. \n"
    "\n"
    "This exists primarily as a convenience function for the implementation, and should \n"
    "be treated as deprecated, though it is unlikely to ever be removed. ";

// On a `Compiler` this method takes exclusive access, as `compile` does, so a hook that tries to
// register on the compiler running it is refused with "Already borrowed".
inline constexpr char register_callable[] =
    "Registers the given `CallableGenerator` under the provided name. If the value is not a\n"
    "subclass of `CallableGenerator`, an exception is thrown.\n"
    "\n"
    "In order for a name to be valid in a given program, it must be registered with an\n"
    "associated `CallableGenerator`. This generator is then invoked any time the name is\n"
    "referenced as a call. For more details on those mechanics, refer to `CallableGenerator`.";

// Differs from `check_if_callable` only in the class it names, yet stays a text of its own so that
// each remains fixed by itself.
inline constexpr char check_if_prop[] =
    "Checks if a value is a subclass of `Prop`. \n"
    "\n"
    "This exists primarily as a convenience function for the implementation, and should \n"
    "be treated as deprecated, though it is unlikely to ever be removed. ";

// The library's compiler is made on first need and then kept, so names can be registered before
// anything has been compiled, and they serve later compilations too.
inline constexpr char register_property[] =
    "Registers the given `Prop` under the provided name. If the value is not a\n"
    "subclass of `Prop`, an exception is thrown. Note that the given name should not be preceded\n"
    "by a dollar sign ($ - U+0024), as that is handled internally by the compiler.\n"
    "\n"
    "In order for a name to be valid in a given program, it must be registered with an\n"
    "associated `Prop`. This instance's methods are then used any time that name \n"
    "is referenced in the program. For more details on those mechanics, refer to `Prop`.";

// The order of the two calls matters to users: by this text `reset` leaves out the `terminate`
// calls that `stop` makes, so resetting first gives active calls no chance to clean up.
inline constexpr char reset[] =
    "Resets the interpreter to its initial state. Does not discard any registered callables or\n"
    "properties. Does not invoke `terminate` for any active `Callable`s, so if that is required,\n"
    "call `stop` first.";

// Because the `__end` group is code that has to run, `stop` executes instructions as well, which
// is why the text of `set_step_limit` names it beside `run`.
inline constexpr char stop[] =
    "Stops execution of the interpreter, which invokes the `terminate` method of any active\n"
    "`Callable`s, as well as the `__end` group, if it is defined.";

// True means there is more to do, not that the program has finished, so a host's loop has the form
// `while interpreter.run()`, with its own work or waiting in the body.
inline constexpr char run[] =
    "Invokes the interpreter, which will continue until it yields. Returns `False` if the program\n"
    "is complete, otherwise returns `True`.";

// Callers match these six keys and four state names as plain strings, so the code that builds the
// snapshot has to spell them exactly as here. `group`, `line` and `call` are the keys that may
// hold `None`.
inline constexpr char tasks[] =
    "Returns a snapshot of the program's tasks, in the order in which `run` visits them: a\n"
    "list with one `dict` per task. Each has `group` (the group whose code the task stands in,\n"
    "`None` in top-level code), `line` and `address` (where it stands: the call it is in, the\n"
    "block it waits on, the yield it paused at, the instruction that ended it; `line` is `None`\n"
    "when unknown), `state` (\"running\", \"calling\", \"waiting\" or \"ended\"), `call` (the\n"
    "name of the native callable it is calling, else `None`) and `depth` (0 for the root task,\n"
    "which runs the top-level code).";

// The limit counts per call, not over the program's life. With a limit of 100 and 250 instructions
// that do not yield, the first two calls of `run` each execute 100 and raise, and the third
// executes the last 50.
inline constexpr char set_step_limit[] =
    "Limits how many instructions a single `run` or `stop` may execute. A call that would\n"
    "execute more stops before the instruction that would pass the limit and raises an\n"
    "exception naming the limit; nothing is lost, and the next `run` resumes from that\n"
    "instruction. `limit` is a positive `int`, or `None` (the default) for no limit.";

// Python splits off the signature only when the text begins with the class's name, without its
// module, and an opening parenthesis, so it has to agree with the name in the type's spec. The
// empty parentheses match `compiler_new`, which refuses any argument. Where a literal lacks a line
// feed at its end, the next one continues the same line of text.
inline constexpr char compiler[] =
    "Compiler()\n"
    "--\n"
    "\n"
    "A compiler for the Vorn language. Performs syntax checking and name resolution, storing a\n"
    "text-based intermediate representation (IR) that is executed by the Vorn interpreter. A\n"
    "`Compiler` can be converted directly to an `Interpreter` using the `into_interpreter` method, "
    "or it\n"
    "can be converted into the raw IR using the `into_raw` method.\n"
    "\n"
    "Note that in order to use custom `Callable`s and `Prop`s in a program, you must register "
    "them\n"
    "with the compiler so that it can recognize them in a program. For more details , see the\n"
    "respective `register_*` methods.";

// Earlier results are dropped only once the argument has proved to be a str: a call with another
// type raises TypeError and leaves the stored program and errors as they were. After that, a
// failed compilation leaves no older program behind.
inline constexpr char compile[] =
    "Compiles the provided program, storing the results internally, returning `True` if the\n"
    "program was compiled successfully, and False if there was some form of compilation error.\n"
    "\n"
    "If a `compile` is called more than once, previous results, both program and errors, are "
    "discarded.\n"
    "\n"
    "If any errors are raised by the compiler, they are also stored, and can be viewed using \n"
    "`print_errors`. At present, there is no way to inspect the errors programatically.";

// The list printed here is emptied at the start of each compilation, so errors do not pile up over
// several calls. Printing takes shared access and leaves the list in place, so it can be repeated.
inline constexpr char print_errors[] =
    "Displays any errors that occured during the most recent compilation. Prints nothing if\n"
    "there are no errors.";

// The method looks at what is stored now, not at a remembered result: `into_raw` removes the
// program and turns the answer to False, while `into_interpreter` leaves an empty program in its
// place and the answer stays True.
inline constexpr char has_program[] =
    "Checks if the compiler has been given a program and that it compiled successfully. Returns\n"
    "the same result as `compile`.";

// The program and its source map are moved out before the library's conversion begins, and empty
// ones take their place. A second call therefore hands on the empty program and does not raise "No
// program to convert".
inline constexpr char into_interpreter[] =
    "Effectively consumes the compiler, converting it into an `Interpreter`. Throws an exception\n"
    "if there is no valid program stored. \n"
    "\n"
    "In principle, on success, this method completely consumes the compiler, moving all of its "
    "assets,\n"
    "including the registered callables and properties, over to the new interpreter, disallowing\n"
    "further access to the compiler. In practice, because of Python's memory model, a successful "
    "call \n"
    "effectively just removes the contents of the compiler, functionally resetting it to its\n"
    "initial state. This means you will need to re-register all callables and properties to\n"
    "re-compile the same program.";

// The program is rendered first and dropped only when that succeeds, so a failure loses nothing.
// After a success a second call raises "No program to convert", but the same source can be
// compiled again without registering anything anew.
inline constexpr char into_raw[] =
    "Takes the most recent program and converts it to the Vorn IR, which is a human-readable text\n"
    "format. Unlike conversion to an `Interpreter`, this does not consume the registered\n"
    "callables and properties, only consuming the program.\n"
    "\n"
    "If the most recent compilation errored, this will throw an exception.";

inline constexpr char diagnostics[] =
    "Returns the errors of the most recent compilation as data: a list with one `dict` per\n"
    "error, in the order of `print_errors`. Each has `message` (exactly the line `print_errors`\n"
    "writes), `kind` (the name of the error's kind, such as \"ParseError\" or\n"
    "\"UnknownCallable\"), `line` and `column` (1-based; where the offending token stands in the\n"
    "source, even when the message says line 0; the column counts code points), `text` (the\n"
    "offending token as written, empty at the end of the input) and `cause` (the exception a\n"
    "compile-time hook raised, kept without its traceback, else `None`).\n"
    "\n"
    "The list is empty after a successful compilation.";

// The setting lasts until it is changed, over any number of compilations, and decides which sink
// `compile` hands to the library. Only True and False are taken: `set_quiet(1)` raises "argument
// 'quiet': 'int' object cannot be converted to 'bool'".
inline constexpr char set_quiet[] =
    "Turns the diagnostic lines that `compile` writes to standard output for syntax errors\n"
    "off (`quiet` is `True`) or back on (`False`, the default) for this compiler. `print_errors`\n"
    "still prints when called. Tools that speak a protocol on standard output need this; they\n"
    "read the errors through `diagnostics` instead.";

// Begins with prose and has no signature or marker, so Python takes the whole text as the
// description and reports no constructor signature.
inline constexpr char arg[] =
    "A class representing the compile-time concept of an argument. Used exclusively in\n"
    "`CallableGenerator.check_syntax`.\n"
    "\n"
    "An argument can be either a value or a word. A value represents an Vorn runtime value, but "
    "it\n"
    "can not currently hold that value, since Vorn values don't exist at compile-time. A value can "
    "be\n"
    "recognized using the `Arg.is_value` method. A word is anything that isn't a value, variable "
    "name, \n"
    "or reserved syntactical element. This *is* known at compile-time, and can be matched against "
    "\n"
    "using the `Arg.matches_word` method. If you only care about the presence of a word, you can "
    "use\n"
    "the `Arg.is_word` method.";

// The value itself reaches Python later, as an argument of `generate`.
inline constexpr char is_value[] =
    "Returns whether an Arg represents a value. The value itself is not known, just that it\n"
    "will eventually be *some* value.";

// By the class's text an argument is either a value or a word, so this answer and that of
// `is_value` have to be opposites.
inline constexpr char is_word[] =
    "Returns whether an Arg represents a word. Since words are known at compile-time,\n"
    "`Arg.matches_word` is more likely to be useful for checks.";

// An example of the Unicode trouble: "é" written as one code point is the two bytes C3 A9, but
// written as "e" with a combining accent it is the three bytes 65 CC 81. The two look alike and do
// not match.
inline constexpr char matches_word[] =
    "Returns whether both an Arg is a word, and that word matches the given string exactly. \n"
    "\n"
    "Checking is done using a simple byte-wise equality, so diacritics and other non-unique\n"
    "Unicode may complicate things.";

// The first sentence differs from that of `callable_generator` by one space before the line feed,
// so the two cannot share a constant. The starred signature leaves subclasses free to choose their
// own constructor arguments.
inline constexpr char callable[] =
    "Callable(*args, **kwargs)\n"
    "--\n"
    "\n"
    "A superclass required for defining an Vorn-compatible native callable. \n"
    "\n"
    "This is a virtual(-ish) class that does not have a valid implementation.\n"
    "\n"
    "Subclasses of this type should never need to be instantiated directly. Instead, you \n"
    "should implement a `CallableGenerator` for this that creates instances of this class. \n"
    "For more information on behaviour, please refer to `CallableGenerator`.\n"
    "\n"
    "Note that in some simple cases, it may be possible to make a class the subclass of both\n"
    "`Callable` and `CallableGenerator`. This is perfectly valid.";

// A Python method without a return statement gives None, so a one-step callable is complete after
// its first call. One that returns False twice and then True is called three times and makes the
// interpreter yield twice.
inline constexpr char call[] =
    "Called by the Vorn runtime any time a native call associated with this type is active. A\n"
    "return value of True indicates the call is complete, while False causes the Vorn interpreter "
    "to\n"
    "yield, calling this function again when execution resumes. A value of None is also valid\n"
    "and is treated the same as True (this simplifies writing simple `Callable`s).";

// Taken with the text of `reset`, this leaves two cases in which an active call ends without
// `terminate`: a reset with no `stop` before it, and a runtime error.
inline constexpr char terminate[] =
    "Called by the Vorn runtime whenever a native call associated with this type is to be ended\n"
    "early. This can happen if a race group containing native calls ends, or if the Vorn "
    "interpreter\n"
    "itself is ended early.\n"
    "\n"
    "Note: This is **not** called on a runtime error in Vorn. If a runtime error occurs, cleanup "
    "must be\n"
    "performed outside the context of the interpreter.";

// Three passes of a loop over the same call make three `Callable`s, while a call that needs three
// rounds to finish keeps one object for all of them. State that belongs to one call therefore goes
// in the `Callable`, not in the generator.
inline constexpr char callable_generator[] =
    "CallableGenerator(*args, **kwargs)\n"
    "--\n"
    "\n"
    "A superclass required for defining an Vorn-compatible native callable.\n"
    "\n"
    "This is a virtual(-ish) class that does not have a valid implementation.\n"
    "\n"
    "The purpose of this class is to generate a new instance of each `Callable` whenever Vorn\n"
    "needs to execute a new native call. At this time, a new `Callable` will be generated each "
    "time\n"
    "the native call is reached, (though not for each iteration of that native call). This is\n"
    "because it is entirely possible with parallel groups to have multiple instances of a given \n"
    "callable running at once, even for the same instruction.\n"
    "\n"
    "If this is undesirable, the generator can be designed to return a singleton-style "
    "`Callable`.\n"
    "However, this is discouraged as it may cause issues with parallelism if the call is "
    "non-trivial.";

// Positions can shift between the two hooks: for a call written as value, word, value,
// `check_syntax` sees three arguments and `generate` two.
inline constexpr char generate[] =
    "Called by the Vorn runtime when it encounters a native call associated with this type.\n"
    "Generates a new `Callable` based on the arguments passed from Vorn.\n"
    "\n"
    "Most generators will simply pass the arguments to this function straight to the constructor\n"
    "for the associated `Callable`, however this method can be used to insert arguments (as in\n"
    "some kind of dependency injection), or filter them out, or even dispatch to multiple "
    "different\n"
    "kinds of `Callable`s.\n"
    "\n"
    "Note: unlike `check_syntax` these arguments will be actual values, and only values. Any\n"
    "syntactical words are filtered out by the Vorn compiler.";

// Only an exception refuses the call; returning False does not. The exception raised is what
// `diagnostics` later gives as `cause`.
inline constexpr char check_syntax[] =
    "Called by the Vorn compiler to check if a call's syntax is considrered valid. It is\n"
    "considered valid if no exception was thrown. This allows for simple checking use Python's\n"
    "built-in `assert` to check type and count.\n"
    "\n"
    "For more information, check the documentation for the `Arg` type.\n"
    "\n"
    "Note: at this point, actual argument values are not known, just that there is a Value in\n"
    "that position. Words, however, only exist at compile-time, so their value is known and can\n"
    "be checked or even switched upon to provide a form of overloading (making this actually\n"
    "play nice at runtime is an exercise left to the user).";

// Unlike a generator, which supplies an object for each call, one registered `Prop` serves every
// reference to its name, so whatever it stores is shared by the whole program.
inline constexpr char prop[] =
    "Prop(*args, **kwargs)\n"
    "--\n"
    "\n"
    "A superclass required for defining an Vorn property. This is a virtual(-ish) class that does "
    "\n"
    "not have a valid implementation.\n"
    "\n"
    "A property is treated like a variable in the Vorn runtime, but instead of getting or setting "
    "a\n"
    "variable of the associated name, the `get` and `set` methods of this type are called,\n"
    "respectively.\n"
    "\n"
    "Having a Prop be settable is entirely optional, since assigning to a source (for example, a\n"
    "sensor) doesn't always make sense. By default, a property is not settable, as determined by "
    "the\n"
    "value returned by the `settable` method. This can be changed by overriding it.\n"
    "\n"
    "If a property is not settable, the associated `Prop` does not need to define a `set` method, "
    "\n"
    "since the compiler checks for settability, and the interpreter validates IR before it's run.\n"
    "\n"
    "Unlike `Callable`s, a property being accessed does not cause the Vorn runtime to yield.";

// `from_python` converts the result and tries bool before number, so True stays a Bool and does
// not become 1. An int becomes a double, so large ones are rounded: 9007199254740993 arrives as
// 9007199254740992.
inline constexpr char get[] =
    "Retrieves a value from the property. The only allowed types are `int`, `float`, `str`,\n"
    "`bool` and `None`. Anything else will cause a runtime error.\n"
    "\n"
    "This method should never be called directly, as its return value is completely opaque and\n"
    "unusable in Python.";

// Whether this method may be left out depends on the answer described in `is_settable`: a subclass
// that declares itself settable has to define it.
inline constexpr char set[] =
    "Sets the value of the property, for some definition of \"set\". Setting a property to a\n"
    "specific value does *not* imply that a subsequent call to `get` will return the same value.\n"
    "\n"
    "This method is only required if your program will set the value. There's no \n"
    "syntactical way to prevent assignment, but an unassignable property will report errors on\n"
    "assignment at both compile-time and runtime.\n"
    "\n"
    "This method should never be called directly, as it is impossible to create the required\n"
    "value in Python.";

// By the text of `prop` the default answer is False, and both the compiler and the check of the IR
// rely on it, so a subclass should give the same answer each time it is asked.
inline constexpr char is_settable[] =
    "Returns whether the property is settable. If a property is not settable, the `set` method\n"
    "does not need to be implemented, as it can never be called.";

}  // namespace vornpy::docs
