import { describe, expect, it } from "vitest";
import { capitalise, errorText } from "./errors";

describe("errorText", () => {
  class Named extends Error {
    constructor() {
      super("");
      this.name = "PortBusy";
    }
  }
  it.each<[string, unknown, string]>([
    ["a text, trimmed", "  port closed \n", "port closed"],
    ["an empty text", "   ", "Unknown error"],
    ["an Error", new Error(" cannot open COM3 "), "cannot open COM3"],
    ["an Error without message gives its name", new Named(), "PortBusy"],
    ["an object with a message", { message: " refused " }, "refused"],
    ["an object with an empty message", { message: "", code: 3 }, '{"message":"","code":3}'],
    ["null", null, "Unknown error"],
    ["undefined", undefined, "Unknown error"],
    ["a number", 42, "42"],
    ["a list", [1, "a"], '[1,"a"]'],
    ["no JSON form", 10n, "10"],
  ])("%s", (_what, input, want) => expect(errorText(input)).toBe(want));

  it("capitalises the first letter only", () => {
    expect(capitalise("no longer prepared")).toBe("No longer prepared");
    expect(capitalise("éclat")).toBe("Éclat");
    expect(capitalise("")).toBe("");
  });
});
