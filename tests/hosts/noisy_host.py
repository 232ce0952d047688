"""A host that prints to standard output while it loads, while it registers and
while the compiler checks a call: none of it may reach the protocol stream of
`vorn lsp`."""

import os

from vornlangpy import Arg, Callable, CallableGenerator, Compiler, Interpreter

print("noisy: imported")


class Shout(CallableGenerator):
    """`shout VALUE;`: exactly one value."""

    def check_syntax(self, args: list[Arg]) -> None:
        print("noisy: checking shout")
        os.write(1, b"noisy: straight to descriptor 1\n")
        if len(args) != 1 or not args[0].is_value():
            raise ValueError("shout takes one value")

    def generate(self, args: list[object]) -> Callable:
        raise NotImplementedError


def register(target: Compiler | Interpreter) -> None:
    print("noisy: registering")
    target.register_callable("shout", Shout())
