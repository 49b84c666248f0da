# The warnings every part of the project compiles with, the program's build and the fuzz build
# alike. They are errors: a narrowing conversion, a sign change or a name that hides another is
# written out where it is meant. Third-party headers (wxWidgets, GoogleTest, CLI11) come in as
# system headers and are not checked.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Werror)
