// placeholder until the module's first source file exists
