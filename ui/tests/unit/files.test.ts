// The pure parts of file cards: reading an offer from a message body, the
// progress label, and the folder above a path in the file chooser.
import { describe, expect, test } from "vitest";
import { isImageName, parseOffer } from "../../src/views/conversation/FileCard";
import { parentFolder } from "../../src/views/conversation/FilePicker";
import { progressLabel } from "../../src/views/conversation/TransferProgress";

describe("parseOffer", () => {
  test.each([
    ['{"fileId":"f1","fileName":"a.txt","fileSize":12}', { fileId: "f1", fileName: "a.txt", fileSize: 12 }],
    ['{"fileId":"f1","fileName":"a.txt","fileSize":12,"extra":true}', { fileId: "f1", fileName: "a.txt", fileSize: 12 }],
    ['{"fileId":"f1","fileName":"a.txt"}', null],
    ['{"fileId":1,"fileName":"a.txt","fileSize":12}', null],
    ["null", null],
    ["not json", null],
  ])("%s", (body, offer) => expect(parseOffer(body)).toEqual(offer));
});

describe("isImageName", () => {
  test.each([
    ["photo.png", true],
    ["Photo.JPEG", true],
    ["a.b.webp", true],
    ["anim.gif", true],
    ["scan.bmp", true],
    ["png", false],
    ["photo.png.txt", false],
    ["photo.svg", false],
    ["photo.", false],
  ])("%s", (name, image) => expect(isImageName(name)).toBe(image));
});

describe("progressLabel", () => {
  test.each([
    ["transferring", 0.424, "42%"],
    ["pending", 0, "0%"],
    ["interrupted", 0.505, "paused 51%"],
    ["complete", 1, "done"],
    ["error", 0.3, "error"],
  ] as const)("%s at %d", (status, progress, label) => expect(progressLabel({ status, progress })).toBe(label));
});

describe("parentFolder", () => {
  test.each([
    ["/home/ann/Desktop", "/home/ann"],
    ["/home/ann/Desktop/", "/home/ann"],
    ["/home", "/"],
    ["/", "/"],
  ])("%s", (path, parent) => expect(parentFolder(path)).toBe(parent));
});
