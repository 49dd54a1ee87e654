{ A host program's whole round with the card: open the reader, read the card, write the
  recharge that the network's host prepared for it, read the card again, close the reader.

    Example "0;0;0;1:9600,8,0,0"      (COM1 at 9600 baud, 8 bits, no parity, one stop bit)

  It asks for the recharge text after the first read; given none (just Enter, or no input
  at all) it stops there, closes the reader and exits 0. It exits 0 when every call
  succeeded; otherwise it prints the failing call's status with the name of its constant
  and exits 1. }
program Example;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}
{$IFDEF MSWINDOWS}
  {$APPTYPE CONSOLE}
{$ENDIF}

uses
  SysUtils, Velmorandix;

{ Centavos as reais, as the operator reads them: 1550 is '15,50'. }
function Reais(Centavos: LongInt): AnsiString;
var
  Magnitude: Int64;
  Sign: AnsiString;
begin
  Magnitude := Abs(Int64(Centavos));
  if Centavos < 0 then Sign := '-' else Sign := '';
  Reais := Sign + IntToStr(Magnitude div 100) + ',' + Format('%.2d', [Magnitude mod 100]);
end;

{ Standard output is shared with the library, which writes its operator messages there
  itself: what this program wrote goes out before each call. The library's messages begin
  with a line break and end without one, so each of the program's own reports begins with
  a line break too: it ends the message before. }
procedure Say(const Line: AnsiString);
begin
  WriteLn(Line);
  Flush(Output);
end;

{ A failed call: its status, named when the library names it, and the reader closed. }
procedure Fail(const Call: AnsiString; Status: Byte; ReaderOpen: Boolean);
var
  Name: AnsiString;
begin
  Name := StatusName(Status);
  if Name = '' then Name := 'the reader''s own status';
  Say('');
  Say(Call + ' failed: status ' + IntToStr(Status) + ' (' + Name + ')');
  if ReaderOpen then closeApplication;
  Halt(1);
end;

procedure PrintBalances(Value1, Value2: LongInt);
begin
  Say('purse 1: R$ ' + Reais(Value1));
  Say('purse 2: R$ ' + Reais(Value2));
end;

procedure ReadCard(const Heading: AnsiString; var Serial: LongWord);
var
  Image: TCardImageText;
  Value1, Value2: LongInt;
  Status: Byte;
begin
  Value1 := 0;
  Value2 := 0;
  FillChar(Image, SizeOf(Image), 0);
  Status := readCardSPTrans(Serial, Value1, Value2, @Image[0]);
  if Status <> VMX_STATUS_OK then Fail('readCardSPTrans', Status, True);
  Say('');
  Say('== ' + Heading);
  Say('serial:  ' + IntToStr(Serial) + ' (0x' + IntToHex(Int64(Serial), 8) + ')');
  PrintBalances(Value1, Value2);
  Say('image:   ' + AnsiString(PAnsiChar(@Image[0])));
end;

var
  Params, Recharge: AnsiString;
  Serial: LongWord;
  Value1, Value2: LongInt;
  Status: Byte;
begin
  if ParamCount <> 1 then
  begin
    WriteLn(ErrOutput, 'usage: Example PARAMETERS    (e.g. "0;0;0;1:9600,8,0,0")');
    Halt(2);
  end;
  Say('library: ' + VersionText);

  Params := AnsiString(ParamStr(1));
  Status := initApplication(PAnsiChar(Params));
  if Status <> VMX_STATUS_OK then Fail('initApplication', Status, False);

  Serial := 0;
  ReadCard('reading the card', Serial);

  { A real host program sends the serial and the image to the network's host and gets the
    recharge text in the host's answer; here it is typed or piped in on one line. The text
    carries a purse's write key: it is passed on, never shown or logged. }
  Say('');
  Say('the host''s recharge text for this card (one line, or just Enter to stop here):');
  Recharge := '';
  if not Eof(Input) then ReadLn(Recharge);
  Recharge := Trim(Recharge);
  if Recharge = '' then
  begin
    Say('no recharge text given: the card was read, nothing written');
    closeApplication;
    Exit;
  end;

  Value1 := 0;
  Value2 := 0;
  Status := writeCardSPTrans(Serial, PAnsiChar(Recharge), 0, Value1, Value2);
  if Status <> VMX_STATUS_OK then Fail('writeCardSPTrans', Status, True);
  Say('');
  Say('== recharged card ' + IntToStr(Serial));
  PrintBalances(Value1, Value2);

  ReadCard('reading the card again', Serial);
  closeApplication;
end.
